#!/usr/bin/env python3
"""Writes a synthetic pod list (JSON) of roughly the requested size, shaped like the client
library's V1PodList: flattened metadata, spec with containers, status with conditions, quantity and
int-or-string values as objects: the input of bench/record_bench.
Usage (from the repository's root): python3 bench/gen_podlist.py OUT.json [MB]"""
import json, random, sys
random.seed(7)
out = sys.argv[1]; target = float(sys.argv[2]) if len(sys.argv) > 2 else 20
def pod(i):
    name = f"web-{i:06d}-{random.randrange(16**5):05x}"
    meta = {"name": name, "namespace": "prod", "uid": f"{random.getrandbits(128):032x}",
                     "resourceVersion": str(random.randrange(10**9)), "generation": 3,
                     "creationTimestamp": "2026-11-02T10:11:12Z",
                     "labels": {"app": "web", "tier": "frontend", "pod-template-hash": f"{i%97:x}"},
                     "annotations": {"kubectl.kubernetes.io/restartedAt": "2026-11-02T10:00:00Z",
                                     "note": "a <b>&amp; \u2028 text é"},
                     "ownerReferences": [{"apiVersion": "apps/v1", "kind": "ReplicaSet", "name": "web-rs",
                                          "uid": "abc", "controller": True, "blockOwnerDeletion": True}]}
    # the client library's V1Pod carries the object metadata keys at its top level
    return {
        "apiVersion": "v1", "kind": "Pod", **meta,
        "spec": {"nodeName": f"node-{i%40}", "restartPolicy": "Always", "serviceAccountName": "default",
                 "terminationGracePeriodSeconds": 30,
                 "containers": [{"name": "app", "image": "registry.example/web:1.2.3", "imagePullPolicy": "IfNotPresent",
                                 "args": ["--port=8080", "--verbose"],
                                 "env": [{"name": f"VAR_{k}", "value": f"value-{k}-{i}"} for k in range(6)],
                                 "ports": [{"containerPort": 8080, "name": "http", "protocol": "TCP"}],
                                 "resources": {"limits": {"cpu": {"Format": "DecimalSI"}, "memory": {"Format": "BinarySI"}},
                                               "requests": {"cpu": {"Format": "DecimalSI"}}},
                                 "readinessProbe": {"httpGet": {"path": "/healthz", "port": {"IntVal": 8080, "Type": 0}},
                                                    "periodSeconds": 10, "timeoutSeconds": 1},
                                 "volumeMounts": [{"mountPath": "/var/run/secrets", "name": "token", "readOnly": True}]}],
                 "volumes": [{"name": "token", "projected": {"defaultMode": 420, "sources": [{"serviceAccountToken": {"expirationSeconds": 3607, "path": "token"}}]}}],
                 "tolerations": [{"effect": "NoExecute", "key": "node.kubernetes.io/not-ready", "operator": "Exists", "tolerationSeconds": 300}]},
        "status": {"phase": "Running", "hostIP": "10.0.0.1", "podIP": f"10.1.{i%250}.{i%200}", "qosClass": "Burstable",
                   "startTime": "2026-11-02T10:11:13Z",
                   "conditions": [{"type": t, "status": "True", "lastTransitionTime": "2026-11-02T10:11:20Z"} for t in ("Initialized", "Ready", "ContainersReady", "PodScheduled")],
                   "containerStatuses": [{"name": "app", "ready": True, "restartCount": i % 3, "image": "registry.example/web:1.2.3",
                                          "imageID": "sha256:" + "0"*64, "containerID": "containerd://" + "f"*64, "started": True,
                                          "state": {"running": {"startedAt": "2026-11-02T10:11:15Z"}}}]},
        "x-extra": {"score": random.random() * 1000, "big": 12345678901234567890, "tiny": 1e-7},
    }
items = []; size = 0; i = 0
while size < target * 1e6:
    p = pod(i); items.append(p); size += len(json.dumps(p)); i += 1
doc = {"apiVersion": "v1", "kind": "PodList", "resourceVersion": "1", "items": items}
with open(out, "w") as f:
    json.dump(doc, f, separators=(",", ":"))
print(out, i, "pods")
