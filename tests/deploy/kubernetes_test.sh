#!/usr/bin/env bash
# The Kubernetes manifests of deploy/kubernetes, offline: renders the
# kustomization with `kubectl kustomize` and checks every object against the
# Kubernetes schemas and what a world needs (kubernetes/check.mjs); then
# checks that the checker finds each fault of kubernetes/broken.yaml.
#   kubernetes_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR keeps the checker's npm packages between runs (installed with
# `npm ci` from the lock file when missing or changed).
set -euo pipefail

fail() { echo "kubernetes test: $*" >&2; exit 1; }

source_dir="$(readlink -f "$1")" work="$2"
here="$source_dir/tests/deploy/kubernetes"
mkdir -p "$work"
work="$(readlink -f "$work")"

if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/kubernetes-models" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1) ||
    { cat "$work/npm.log" >&2; fail "npm ci failed in $work"; }
fi
cp "$here/check.mjs" "$work/check.mjs"

kubectl kustomize "$source_dir/deploy/kubernetes" >"$work/rendered.yaml" || fail "kubectl kustomize failed"
node "$work/check.mjs" "$work/rendered.yaml" || fail "the manifests of deploy/kubernetes do not pass (see above)"

# The checker itself: every fault listed in broken.yaml is reported.
status=0
node "$work/check.mjs" "$here/broken.yaml" >"$work/broken.out" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/broken.out" >&2; fail "the check passed broken.yaml (status $status)"; }
missing=0
while IFS= read -r expected; do
  grep -qF -- "$expected" "$work/broken.out" || { echo "not reported: $expected" >&2; missing=1; }
done < <(sed -n '/^# faults:$/,/^[^#]/s/^#   //p' "$here/broken.yaml")
[ "$missing" = 0 ] || { cat "$work/broken.out" >&2; fail "the check missed faults of broken.yaml"; }
echo "deploy/kubernetes: rendered and valid; broken.yaml: $(wc -l <"$work/broken.out") faults found"
