#!/bin/sh
# How many CPUs this process may really use: the ones it may run on
# (nproc), fewer where a cgroup quota caps the container's CPU time, as on
# many CI hosts that show all of the host's cores.
cpus=$(nproc)
quota=
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r max period < /sys/fs/cgroup/cpu.max
  [ "$max" != max ] && quota="$max $period"
elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]; then
  max=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
  period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  [ "$max" -gt 0 ] 2>/dev/null && quota="$max $period"
fi
if [ -n "$quota" ]; then
  set -- $quota
  allowed=$(( ($1 + $2 - 1) / $2 ))
  [ "$allowed" -ge 1 ] && [ "$allowed" -lt "$cpus" ] && cpus=$allowed
fi
echo "$cpus"
