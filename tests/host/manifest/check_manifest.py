"""Checks a multi-file winget manifest the way the package manager's validation would:
the three files (and no other) under the names winget expects, each read as YAML and
valid against its 1.12.0 schema, of the right ManifestType, and agreeing on the package's
identifier, version and locale. Then prints every value as PATH=JSON, one a line
(installer.Installers.0.InstallerSha256="..."), so that a test can compare exact values
and their types.

Usage: check_manifest.py SCHEMA_DIR MANIFEST_DIR ID [LOCALE]
Exit code 0 when valid, 1 with the problems on stderr otherwise.
"""
import json
import os
import sys

import jsonschema
import yaml


def flatten(prefix, value, out):
    if isinstance(value, dict):
        for key, item in value.items():
            flatten(f"{prefix}.{key}", item, out)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            flatten(f"{prefix}.{index}", item, out)
    else:
        out.append(f"{prefix}={json.dumps(value, ensure_ascii=False)}")


def main():
    schema_dir, manifest_dir, package_id = sys.argv[1:4]
    locale = sys.argv[4] if len(sys.argv) > 4 else "en-US"
    kinds = {
        "version": f"{package_id}.yaml",
        "installer": f"{package_id}.installer.yaml",
        "defaultLocale": f"{package_id}.locale.{locale}.yaml",
    }
    problems = []
    present = sorted(os.listdir(manifest_dir))
    if present != sorted(kinds.values()):
        problems.append(f"{manifest_dir} holds {present}, not {sorted(kinds.values())}")
    documents = {}
    for kind, name in kinds.items():
        path = os.path.join(manifest_dir, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as stream:
            raw = stream.read()
        try:
            document = yaml.safe_load(raw.decode("utf-8"))
        except (UnicodeDecodeError, yaml.YAMLError) as error:
            problems.append(f"{name}: not UTF-8 YAML: {error}")
            continue
        with open(os.path.join(schema_dir, f"manifest.{kind}.1.12.0.json"), encoding="utf-8") as stream:
            schema = json.load(stream)
        validator = jsonschema.Draft7Validator(schema)
        for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
            where = ".".join(str(p) for p in error.path) or "(top)"
            problems.append(f"{name}: {where}: {error.message}")
        if isinstance(document, dict):
            if document.get("ManifestType") != kind:
                problems.append(f"{name}: ManifestType {document.get('ManifestType')!r}, not {kind!r}")
            documents[kind] = document
    for key in ("PackageIdentifier", "PackageVersion"):
        values = {kind: doc.get(key) for kind, doc in documents.items()}
        if len(set(map(repr, values.values()))) > 1:
            problems.append(f"the files disagree on {key}: {values}")
    if documents.get("version", {}).get("PackageIdentifier") not in (None, package_id):
        problems.append(f"PackageIdentifier is not {package_id!r}")
    if "version" in documents and documents["version"].get("DefaultLocale") != locale:
        problems.append(f"DefaultLocale is not {locale!r}")
    if "defaultLocale" in documents and documents["defaultLocale"].get("PackageLocale") != locale:
        problems.append(f"PackageLocale is not {locale!r}")
    if problems:
        for problem in problems:
            print(f"check_manifest: {problem}", file=sys.stderr)
        return 1
    lines = []
    for kind, document in documents.items():
        flatten(kind, document, lines)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
