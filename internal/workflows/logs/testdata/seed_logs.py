#!/usr/bin/env python3
"""Puts workflow log files into a bucket of a moto_server.

    seed_logs.py ENDPOINT BUCKET REGION KEY FILE [KEY FILE ...]

Uses the library of the `aws` program (botocore) as an independent client.
"""
import sys

import botocore.session

endpoint, bucket, region = sys.argv[1:4]
pairs = sys.argv[4:]
s3 = botocore.session.get_session().create_client(
    "s3", region_name=region, endpoint_url=endpoint,
    aws_access_key_id="AKIDSEED", aws_secret_access_key="seed")
try:
    s3.create_bucket(Bucket=bucket, CreateBucketConfiguration={"LocationConstraint": region})
except s3.exceptions.BucketAlreadyOwnedByYou:
    pass
for key, path in zip(pairs[0::2], pairs[1::2]):
    with open(path, "rb") as f:  # read as it is sent: files may be large
        s3.put_object(Bucket=bucket, Key=key, Body=f)
