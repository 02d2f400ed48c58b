#!/usr/bin/env python3
"""Writes a model cache of the sizes a large account sees into the folder
named as the argument: every version of every model in the metadata
(zarnmodels-meta.json, about 5 MB), one row per model in the catalog
(foundation-models.json, about 2 MB). Used by bench/models_list.sh and
bench/compare.sh."""
import json, sys
cache = sys.argv[1]
meta, catalog = [], []
meta_bytes = catalog_bytes = 0
i = 0
while meta_bytes < 5_000_000 or catalog_bytes < 2_000_000:
    name = f"bench-model-{i:05d}"
    if catalog_bytes < 2_000_000:
        row = {"AccessType": "Public", "CreateTime": f"2025-{1 + i % 12:02d}-01T00:00:00Z",
               "Description": "A model for benchmarks " * 4, "DisplayDescription": "", "DisplayName": name.upper(),
               "FeaturedImage": {"BucketName": "b", "ObjectKey": f"k/{i}.png", "Url": ""},
               "FoundationModelTag": {"TaskTypes": ["TextGeneration" if i % 3 else "TextToImage"],
                                      "CustomizedTags": ["tag"], "Domains": ["nlp"]},
               "Introduction": "", "Name": name, "PrimaryVersion": "250615", "ProjectName": "",
               "ResourceOrigin": "Official", "ShortName": "", "UpdateTime": f"2026-01-{1 + i % 28:02d}T00:00:00Z",
               "VendorName": "Bench"}
        catalog.append(row)
        catalog_bytes += len(json.dumps(row, separators=(",", ":"))) + 1
    for v in range(4 if meta_bytes < 5_000_000 else 0):
        item = {"Id": f"{name}-2025061{v}000000", "Name": name, "Version": f"25061{v}", "Status": "Active",
                "PrimaryVersion": v == 3,
                "ModelMetaDatas": [{"Key": "context_window", "Data": ["131072"]},
                                   {"Key": "max_completion_tokens", "Data": ["32768"]},
                                   {"Key": "input_modalities", "Data": ["text", "image"]},
                                   {"Key": "thinking.support", "Data": ["true"]},
                                   {"Key": "supported_params", "Data": [
                                       "[{\"name\":\"temperature\",\"support\":true,\"type\":\"float\",\"required\":false}]"]}]}
        meta.append(item)
        meta_bytes += len(json.dumps(item, separators=(",", ":"))) + 1
    i += 1
json.dump(meta, open(f"{cache}/zarnmodels-meta.json", "w"), separators=(",", ":"))
json.dump(catalog, open(f"{cache}/foundation-models.json", "w"), separators=(",", ":"))
