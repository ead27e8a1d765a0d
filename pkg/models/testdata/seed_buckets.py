#!/usr/bin/env python3
"""Creates COUNT S3 buckets tagged for one environment in a moto_server.

    seed_buckets.py ENDPOINT LABEL_DOMAIN ENVIRONMENT COUNT

The load of the fan-out tests: moto lists every bucket in each region.
"""
import sys

import botocore.session

endpoint, domain, environment, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
s3 = botocore.session.get_session().create_client(
    "s3", region_name="us-east-1", endpoint_url=endpoint,
    aws_access_key_id="AKIDSEED", aws_secret_access_key="seed")
for i in range(count):
    name = "%s-bucket-%03d" % (environment, i)
    s3.create_bucket(Bucket=name)
    s3.put_bucket_tagging(Bucket=name, Tagging={"TagSet": [
        {"Key": domain + "/env/" + environment, "Value": "true"}]})
