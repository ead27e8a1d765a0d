#!/usr/bin/env python3
"""Creates the AWS resources of the regional query tests in a moto_server.

    seed_moto.py ENDPOINT LABEL_DOMAIN

Uses the library of the `aws` program (botocore) as an independent client, so
what the tests read back through our own layer was not written by it.
"""
import sys

import botocore.session

endpoint, domain = sys.argv[1], sys.argv[2]
env = lambda name: domain + "/env/" + name
typ = domain + "/type"
session = botocore.session.get_session()


def client(service, region):
    return session.create_client(service, region_name=region, endpoint_url=endpoint,
                                 aws_access_key_id="AKIDSEED", aws_secret_access_key="seed")


ROLE = "arn:aws:iam::123456789012:role/eks"

# EKS: three clusters in us-east-1, one in eu-west-1.
for region, name, tags in [("us-east-1", "alpha", {env("prod"): "true"}),
                           ("us-east-1", "gamma", {env("prod"): "true"}),
                           ("us-east-1", "beta", {env("staging"): "true"}),
                           ("eu-west-1", "delta", {env("prod"): "true"})]:
    eks = client("eks", region)
    eks.create_cluster(name=name, roleArn=ROLE, tags=tags,
                       resourcesVpcConfig={"subnetIds": ["subnet-1"]})
    eks.create_nodegroup(clusterName=name, nodegroupName=name + "-tagged", nodeRole=ROLE,
                         subnets=["subnet-1"], tags={env("prod"): "true"})
    eks.create_nodegroup(clusterName=name, nodegroupName=name + "-plain", nodeRole=ROLE,
                         subnets=["subnet-1"])

# S3: a bucket tagged for prod, one tagged "True", one without tags.
s3 = client("s3", "us-east-1")
for name, value in [("prod-logs", "true"), ("prod-caps", "True"), ("misc", None)]:
    s3.create_bucket(Bucket=name)
    if value:
        s3.put_bucket_tagging(Bucket=name, Tagging={"TagSet": [{"Key": env("prod"), "Value": value}]})

# RDS: typed instances in us-east-1 and eu-west-1.
for region, ident, dbname, tags in [
        ("us-east-1", "db-a", "appa", [(typ, "rds"), (env("prod"), "true")]),
        ("us-east-1", "db-b", "appz", [(typ, "RDS"), (env("prod"), "true")]),
        ("us-east-1", "db-c", "appc", [(typ, "rds-aurora"), (env("prod"), "true")]),
        ("us-east-1", "db-d", "appd", [(domain.upper() + "/type", "rds")]),
        ("eu-west-1", "db-e", "appe", [(typ, "rds")])]:
    client("rds", region).create_db_instance(
        DBInstanceIdentifier=ident, DBName=dbname, Engine="postgres", DBInstanceClass="db.t3.micro",
        AllocatedStorage=20, MasterUsername="u", MasterUserPassword="password1",
        Tags=[{"Key": k, "Value": v} for k, v in tags])

# ElastiCache in us-east-1.
ec = client("elasticache", "us-east-1")
for ident, tags in [("cache-prod", [{"Key": env("prod"), "Value": "true"}]), ("cache-x", [])]:
    kw = {"Tags": tags} if tags else {}
    ec.create_cache_cluster(CacheClusterId=ident, Engine="redis", CacheNodeType="cache.t3.micro",
                            NumCacheNodes=1, **kw)

# VPC peering in us-west-2: one active (tagged), one left pending.
ec2 = client("ec2", "us-west-2")
vpcs = [ec2.create_vpc(CidrBlock="10.%d.0.0/16" % i)["Vpc"]["VpcId"] for i in range(3)]
active = ec2.create_vpc_peering_connection(VpcId=vpcs[0], PeerVpcId=vpcs[1])["VpcPeeringConnection"]
ec2.accept_vpc_peering_connection(VpcPeeringConnectionId=active["VpcPeeringConnectionId"])
ec2.create_tags(Resources=[active["VpcPeeringConnectionId"]], Tags=[{"Key": env("prod"), "Value": "true"}])
ec2.create_vpc_peering_connection(VpcId=vpcs[0], PeerVpcId=vpcs[2])

# MSK in ap-south-1.
kafka = client("kafka", "ap-south-1")
for name, tags in [("kafka-prod", {env("prod"): "true"}), ("kafka-dev", {})]:
    kafka.create_cluster(ClusterName=name, KafkaVersion="3.5.1", NumberOfBrokerNodes=2,
                         BrokerNodeGroupInfo={"InstanceType": "kafka.m5.large",
                                              "ClientSubnets": ["subnet-1", "subnet-2"]},
                         Tags=tags)

# Elasticsearch in us-east-2: twelve domains, the first tagged for prod.
es = client("es", "us-east-2")
for i in range(12):
    d = es.create_elasticsearch_domain(DomainName="dom-%02d" % i)["DomainStatus"]
    if i == 0:
        es.add_tags(ARN=d["ARN"], TagList=[{"Key": env("prod"), "Value": "true"}])
print("seeded")
