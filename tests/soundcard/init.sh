#!/bin/busybox sh
# The virtual machine's first process: sets the system up, loads the sound
# modules (the kernel package has no modules.dep, so in their order), runs
# the cases and powers off.
/bin/busybox mkdir -p /proc /sys /dev /tmp /root /sbin /usr/sbin /usr/bin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm
for module in unix_diag soundcore snd snd-timer snd-pcm snd-dummy snd-aloop; do
  insmod /modules/$module.ko || echo "insmod $module failed"
done
export PATH=/usr/bin:/bin:/sbin:/usr/sbin HOME=/root
echo "=== cases"
sh /cases.sh 2>&1
echo "=== end"
poweroff -f
