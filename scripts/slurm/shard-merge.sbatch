#!/usr/bin/env bash
# The merge after the job array of scripts/slurm/shard-array.sbatch: when
# every shard succeeded, moves and merges their results into the real folders
# (for rerivoz it prints the accuracy line to the Slurm output file) and
# removes WORK; otherwise merges nothing, keeps WORK and ends with the failed
# shard's status. Submit it with --dependency=afterok:<array job id>
# (docs/scaling.md); it may also be run by hand: bash shard-merge.sbatch WORK.
# A merge happens once; one that was cancelled or killed while it moved the
# results is finished by running this again (scancel sends SIGTERM, which
# waits until the moves are made).
#SBATCH --job-name=shard-merge
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=shard-merge-%j.out
set -euo pipefail
# -h or --help: the comment above as usage; the Slurm lines are not part of it.
usage() { awk 'NR == 1 { next } /^#SBATCH/ || !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "${0##*/}: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
work=${1:?usage: sbatch --dependency=afterok:JOB shard-merge.sbatch WORK}
# shellcheck disable=SC1091
source "$work/plan"  # names the scripts/shard that made WORK
exec "$shard_script" merge "$work"
