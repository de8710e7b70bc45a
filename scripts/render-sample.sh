#!/usr/bin/env bash
# Sets up a fresh machine, builds the project and renders the sample clip with the effect:
# held frames removed and the gaps filled with in-betweens (AI when the model is beside the
# module, else frame blends). The result is out/anime_cuts_velmo.mp4.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh
mkdir -p out
build/bin/velmo render samples/anime_cuts.mp4 -o out/anime_cuts_velmo.mp4 -y "$@"
