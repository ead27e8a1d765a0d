#!/usr/bin/env python3
"""Creates the load balancers and networks of the clean-up and serverless
template tests in a moto_server, and prints the ids the tests expect as JSON.

    seed_cleanup_sam.py ENDPOINT ELB_REGION SAM_REGION TAG_KEY

Uses the library of the `aws` program (botocore) as an independent client.
"""
import json
import sys

import botocore.session

endpoint, elb_region, sam_region, tag_key = sys.argv[1:5]
session = botocore.session.get_session()


def client(service, region):
    return session.create_client(service, region_name=region, endpoint_url=endpoint,
                                 aws_access_key_id="AKIDSEED", aws_secret_access_key="seed")


# Classic balancers: more than one DescribeTags call takes (20), most tagged
# "true", one "True", one "false", one untagged.
elb = client("elb", elb_region)
classic_values = ["true"] * 22 + ["True", "false", None]
for i, value in enumerate(classic_values):
    tags = {"Tags": [{"Key": tag_key, "Value": value}]} if value is not None else {}
    elb.create_load_balancer(
        LoadBalancerName="lb-%02d" % i, AvailabilityZones=[elb_region + "a"],
        Listeners=[{"Protocol": "HTTP", "LoadBalancerPort": 80, "InstancePort": 8080}], **tags)

# Second-generation balancers, in a VPC of their own.
ec2 = client("ec2", elb_region)
vpc = ec2.create_vpc(CidrBlock="10.9.0.0/16")["Vpc"]["VpcId"]
subnets = [ec2.create_subnet(VpcId=vpc, CidrBlock="10.9.%d.0/24" % i,
                             AvailabilityZone=elb_region + az)["Subnet"]["SubnetId"]
           for i, az in enumerate("ab")]
elbv2 = client("elbv2", elb_region)
v2_values = ["true"] * 21 + ["false", ""]
for i, value in enumerate(v2_values):
    elbv2.create_load_balancer(Name="alb-%02d" % i, Subnets=subnets,
                               Tags=[{"Key": tag_key, "Value": value}])

# Networks of the serverless template: two VPCs named after one environment
# (the first is used), one whose only routed subnets are public.
ec2 = client("ec2", sam_region)


def named_vpc(cidr, name):
    vpc_id = ec2.create_vpc(CidrBlock=cidr)["Vpc"]["VpcId"]
    ec2.create_tags(Resources=[vpc_id], Tags=[{"Key": "Name", "Value": name}])
    return vpc_id


def subnet(vpc_id, cidr):
    return ec2.create_subnet(VpcId=vpc_id, CidrBlock=cidr)["Subnet"]["SubnetId"]


def table(vpc_id, subnet_ids, igw=None):
    rt = ec2.create_route_table(VpcId=vpc_id)["RouteTable"]["RouteTableId"]
    if igw:
        ec2.create_route(RouteTableId=rt, DestinationCidrBlock="0.0.0.0/0", GatewayId=igw)
    for s in subnet_ids:
        ec2.associate_route_table(RouteTableId=rt, SubnetId=s)


def internet_gateway(vpc_id):
    igw = ec2.create_internet_gateway()["InternetGateway"]["InternetGatewayId"]
    ec2.attach_internet_gateway(InternetGatewayId=igw, VpcId=vpc_id)
    return igw


vpc_a = named_vpc("10.1.0.0/16", "samenv")
vpc_b = named_vpc("10.2.0.0/16", "samenv")
public_a = subnet(vpc_a, "10.1.0.0/24")
private = [subnet(vpc_a, "10.1.%d.0/24" % i) for i in (1, 2, 3)]
subnet(vpc_a, "10.1.4.0/24")  # on the main table by default: not found
table(vpc_a, [public_a], internet_gateway(vpc_a))
table(vpc_a, private[:2])
table(vpc_a, private[2:])
ec2.create_security_group(GroupName="web", Description="web", VpcId=vpc_a)
table(vpc_b, [subnet(vpc_b, "10.2.1.0/24")])

vpc_pub = named_vpc("10.3.0.0/16", "pubenv")
table(vpc_pub, [subnet(vpc_pub, "10.3.1.0/24")], internet_gateway(vpc_pub))


def default_group(vpc_id):
    groups = ec2.describe_security_groups(Filters=[
        {"Name": "vpc-id", "Values": [vpc_id]}, {"Name": "group-name", "Values": ["default"]}])
    return [g["GroupId"] for g in groups["SecurityGroups"]]


print(json.dumps({"vpc_a": vpc_a, "private_subnets": private, "default_groups": default_group(vpc_a),
                  "pub_default_groups": default_group(vpc_pub)}))
