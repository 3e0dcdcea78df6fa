#!/usr/bin/env bash
# One shard of a sharded run as a Slurm job-array task: task K runs shard K
# of the shards' folder WORK made by `scripts/shard split` (see
# docs/scaling.md). WORK must be on a file system every node sees.
#   work=$(scripts/shard split rerivoz ../test 0.01 --shards 40)
#   jid=$(sbatch --parsable --array=1-40 scripts/slurm/shard-array.sbatch "$work")
#   sbatch --dependency=afterok:$jid scripts/slurm/shard-merge.sbatch "$work"
# The task's output (what the program printed) goes to the Slurm output file
# and to WORK/K/console.txt; its exit status is the program's.
#SBATCH --job-name=shard
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=shard-%A_%a.out
set -euo pipefail
# -h or --help: the comment above as usage; the Slurm lines are not part of it.
usage() { awk 'NR == 1 { next } /^#SBATCH/ || !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "${0##*/}: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
work=${1:?usage: sbatch --array=1-N shard-array.sbatch WORK}
: "${SLURM_ARRAY_TASK_ID:?run as a job array: sbatch --array=1-N}"
# shellcheck disable=SC1091
source "$work/plan"  # names the scripts/shard that made WORK
exec "$shard_script" run-one "$work" "$SLURM_ARRAY_TASK_ID"
