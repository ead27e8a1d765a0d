#!/usr/bin/env python3
"""Signs requests with the reference signer of the AWS command-line program.

Reads a JSON list of cases on standard input; each has method, url, headers
(list of [name, value]), body, key, secret, token, region, service, epoch and,
for the presigned form, expires. Prints a JSON list: per case the
"Authorization" header, or the presigned URL. The clock is fixed to the case's
epoch.
"""
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

out = []
for case in json.load(sys.stdin):
    fixed = datetime.datetime.fromtimestamp(case["epoch"], datetime.timezone.utc).replace(tzinfo=None)
    botocore.auth.get_current_datetime = lambda fixed=fixed: fixed
    creds = Credentials(case["key"], case["secret"], case["token"] or None)
    req = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode())
    for k, v in case["headers"]:
        req.headers[k] = v
    if case.get("expires"):
        botocore.auth.SigV4QueryAuth(creds, case["service"], case["region"],
                                     expires=case["expires"]).add_auth(req)
        out.append(req.url)
        continue
    cls = botocore.auth.S3SigV4Auth if case["service"] == "s3" else botocore.auth.SigV4Auth
    cls(creds, case["service"], case["region"]).add_auth(req)
    out.append(req.headers["Authorization"])
json.dump(out, sys.stdout)
