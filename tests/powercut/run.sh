#!/usr/bin/env bash
# Power cuts during line-file rewrites, on a real kernel and a real ext4 file system.
#
#   tests/powercut/run.sh [--cuts N] [--first F] [--seed S] [--mode library|control|nosync|renaming|handle]
#                         [--options both|defaults|noauto_da_alloc] [--lines L] [--writes W]
#                         [--from M] [--check machine|host] [--timeout SECONDS]
#
# The seed S fixes a sequence of cuts; a run makes N of them, from the Fth (1 by default), so
# that runs side by side can share out one sequence. Each cut boots a small virtual machine (qemu's software CPU, the host's Debian kernel, an
# initramfs with busybox and the static `powercut` program) on a fresh ext4 image that holds
# the test file, generation 0 of a seeded plan of L lines. The machine mounts the image (with
# the default options or with noauto_da_alloc, which leaves the ordering of data to the
# program's own syncs) and rewrites the file, printing BEGIN j and DONE j around write j. The
# host waits for a BEGIN chosen at random (from M, 2 by default, to W) and a random part of one write's time,
# then kills qemu with SIGKILL: the image holds what had reached the disk.
#
# The check (--check machine, the default) boots the image again, as the machine after the
# power comes back: its kernel replays the journal when it mounts the file system with the
# same options, and `powercut check` runs there as the next program to use the file does
# (openFile, countLines, a read), so that the library's own recovery works on the file
# objects, names and extended attributes that the cut left; it then names the generation the
# file holds, and the machine unmounts the file system and powers off. On the host e2fsck -fy
# then repairs what the kernel left, debugfs copies the folder out and `powercut check` runs on
# the copy: the file must still hold the generation the machine found, so the recovery must
# have reached the disk. --check host checks only on the host, which is quicker but blind to
# the rewrite records: there e2fsck replays the journal, and the copy keeps no extended
# attributes. A file that is no whole generation after the check is lost.
#
# library mode rewrites with LineFiles::writeLine, handle mode with a zorv::LineFile's write
# (which journals only what it overwrites): every cut must leave a whole file, and
# none older than the last write that had returned (stale), since the library syncs; and the
# recovery must leave no handle's copy beside it. renaming
# mode, the way no cut can lose (a new file, synced, renamed over the old, the folder synced),
# must pass the same test and shows that the harness finds no loss where there is none.
# control mode rewrites with open(O_TRUNC), write and close and no sync, and nosync mode with
# LineFiles::writeLine with the library's syncs turned off (LineFiles::setSyncing): in these at
# least one cut must lose the file, which shows that the harness sees a loss. The exit status is 1 when
# that does not hold, 2 on a usage error or a cut that went wrong.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

cuts=20 first_cut=1 seed=1 mode=library options=both lines=160000 writes=0 from=2 timeout=120 checker=machine
while (($#)); do
  (($# >= 2)) || { echo "$0: $1 needs a value" >&2; exit 2; }
  case $1 in
    --cuts) cuts=$2 ;;
    --first) first_cut=$2 ;;
    --seed) seed=$2 ;;
    --mode) mode=$2 ;;
    --options) options=$2 ;;
    --lines) lines=$2 ;;
    --writes) writes=$2 ;;
    --from) from=$2 ;;
    --check) checker=$2 ;;
    --timeout) timeout=$2 ;;
    *) echo "usage: $0 [--cuts N] [--first F] [--seed S] [--mode library|control|nosync|renaming|handle] [--options both|defaults|noauto_da_alloc] [--lines L] [--writes W] [--from M] [--check machine|host] [--timeout SECONDS]" >&2; exit 2 ;;
  esac
  shift 2
done
case $mode in
  library) workload=library ;;
  control) workload=plain ;;
  nosync) workload=nosync ;;
  renaming) workload=renaming ;;
  handle) workload=handle ;;
  *) echo "$0: mode is library, control, nosync, renaming or handle" >&2; exit 2 ;;
esac
[[ $checker == machine || $checker == host ]] ||
  { echo "$0: the check is machine or host" >&2; exit 2; }
[[ $options == both || $options == defaults || $options == noauto_da_alloc ]] ||
  { echo "$0: options are both, defaults or noauto_da_alloc" >&2; exit 2; }
for n in "$cuts" "$first_cut" "$seed" "$lines" "$writes" "$from" "$timeout"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "$0: $n is not a number" >&2; exit 2; }
done
# 160000 lines are about 16 MB: more than the machine's writeback lets stay dirty in its cache
# while a rewrite runs, and a write takes long enough (300 to 400 ms) for the cut to fall inside
# it. 30 writes then spread the markers over about 12 s, past ext4's 5 s journal commits.
if ((writes == 0)); then
  writes=30
fi
((cuts >= 1 && first_cut >= 1 && from >= 2 && writes >= from)) ||
  { echo "$0: at least 1 cut, F >= 1, and 2 <= M <= W" >&2; exit 2; }

say() { echo "powercut: $*"; }
fail() { echo "powercut: $*" >&2; exit 2; }

packages=(qemu-system-x86 linux-image-amd64 busybox-static cpio e2fsprogs)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  timeout 600 apt-get update -q >/dev/null
  timeout 900 apt-get install -y -q "${missing[@]}" >/dev/null
fi

build=$root/build/powercut
say "building the workload ($build)"
mkdir -p "$build"
# Runs side by side share the build: one builds at a time.
(
  flock -w 900 9 || fail "the build at $build stayed locked"
  timeout 600 cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  timeout 900 cmake --build "$build" -j "$(nproc)" >/dev/null
) 9>"$build.lock"
program=$build/powercut

work=$(mktemp -d /tmp/zorv-powercut.XXXXXX)
# POWERCUT_KEEP=1 keeps the last cut's image, logs and files for a look.
if [[ ${POWERCUT_KEEP:-0} == 1 ]]; then
  trap 'echo "powercut: files kept in $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
trap 'exit 130' INT TERM

# The newest installed kernel. qemu starts its ELF image directly (PVH entry), which saves the
# boot loader and the decompression under the software CPU; the compressed image is the fallback.
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)
[[ -n $kernel ]] || fail "no kernel in /boot"
release=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$release
boot=$kernel
elf_magic() { [[ $(head -c 4 "$1" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]]; }
for format in 'fd377a585a00 xz' '28b52ffd zstd' '1f8b0800 gzip'; do
  read -r magic tool <<<"$format"
  command -v "$tool" >/dev/null || continue
  pattern=$(sed 's/../\\x&/g' <<<"$magic")
  for offset in $(LC_ALL=C grep -obUaP "$pattern" "$kernel" | cut -d: -f1 | head -4); do
    tail -c +$((offset + 1)) "$kernel" | "$tool" -dc >"$work/vmlinux" 2>/dev/null || true
    if [[ -s $work/vmlinux ]] && elf_magic "$work/vmlinux"; then boot=$work/vmlinux; break 2; fi
  done
done
say "kernel $release ($([[ $boot == "$kernel" ]] && echo compressed image || echo ELF image))"

# The initramfs: busybox, the modules for virtio disks and ext4 in load order, the program and
# an init that mounts the image and runs the rewrites (pc.action=run), powering off should they
# end, or checks the file after a cut (pc.action=check) and unmounts the image and powers off.
initfs=$work/initfs
mkdir -p "$initfs"/{bin,mod,mnt,proc,sys,dev}
cp /bin/busybox "$initfs/bin/"
cp "$program" "$initfs/bin/powercut"
for m in virtio_pci virtio_blk ext4; do
  modprobe -S "$release" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
done | awk '!seen[$0]++' | while read -r ko; do
  case $ko in
    *.ko) cp "$ko" "$initfs/mod/" ;;
    *.ko.xz) xz -dc "$ko" >"$initfs/mod/$(basename "$ko" .xz)" ;;
    *.ko.zst) zstd -qdc "$ko" >"$initfs/mod/$(basename "$ko" .zst)" ;;
    *) fail "module $ko: unknown format" ;;
  esac
  basename "${ko%.xz}" .zst >>"$initfs/mod/order"
done
[[ -s $initfs/mod/order ]] || fail "no modules found in $modules"
cat >"$initfs/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# Some modules do not apply to the emulated CPU (crc32c-intel); the generic ones stand in.
for m in $(cat /mod/order); do insmod /mod/$m 2>/dev/null; done
for word in $(cat /proc/cmdline); do
  case $word in pc.*=*) name=${word#pc.}; eval "${name%%=*}=\"${word#*=}\"" ;; esac
done
for try in 1 2 3 4 5 6 7 8 9 10; do [ -b /dev/vda ] && break; sleep 0.2; done
if ! mount -t ext4 -o "$opts" /dev/vda /mnt || ! cd /mnt/w; then
  echo "MOUNT FAILED"
elif [ "$action" = check ]; then
  powercut check . data.txt "$upto" --seed "$seed" --lines "$lines"
  echo "CHECKED $?"
  cd /
  if umount /mnt; then echo "UNMOUNTED"; else echo "UMOUNT FAILED"; fi
else
  powercut run data.txt "$mode" "$writes" --seed "$seed" --lines "$lines"
  echo "EXIT $?"
fi
poweroff -f
EOF
chmod +x "$initfs/init"
(cd "$initfs" && find . | cpio -o -H newc --quiet) >"$work/initrd"

# The machine, as both boots start it; its disk cache is the host's page cache (see below).
machine=(qemu-system-x86_64 -accel tcg -m 256 -smp 1 -nodefaults -no-reboot -display none
  -serial stdio -kernel "$boot" -initrd "$work/initrd"
  -drive "file=$work/disk.img,format=raw,if=virtio,cache=unsafe")

say "mode $mode, $cuts cuts from cut $first_cut, seed $seed, $lines lines, markers $from..$writes, checked on the $checker"
RANDOM=$seed
lost=0 nowhere=0 stale=0 leftover=0 inside=0 total_ms=0 boot_ms=0
for ((cut = 1; cut < first_cut + cuts; cut++)); do
  started=$(date +%s%N)
  case $options in
    both) if ((cut % 2)); then opts=defaults; else opts=noauto_da_alloc; fi ;;
    *) opts=$options ;;
  esac
  plan_seed=$((seed * 100000 + RANDOM))
  marker=$((from + RANDOM % (writes - from + 1)))
  printf -v fraction '0.%04d' $((RANDOM % 10000))
  ((cut >= first_cut)) || continue
  plan=(--seed "$plan_seed" --lines "$lines")

  rm -rf "$work/image" "$work/out" "$work/disk.img"
  mkdir -p "$work/image/w" "$work/out"
  "$program" init "$work/image/w/data.txt" "${plan[@]}"
  timeout 60 mkfs.ext4 -q -F -d "$work/image" "$work/disk.img" 64M >/dev/null

  # The machine gets more writes than the highest marker, so it is still at work at the cut.
  # Its disk cache is the host's page cache, which a kill of qemu leaves as it was: what the
  # guest had written by then is in the image, what it had not is lost, as in a power cut.
  log=$work/cut-$cut.log
  set +e
  facts=$("$program" cut "$marker" "$fraction" "$timeout" "$log" -- \
    "${machine[@]}" \
    -append "console=ttyS0 quiet panic=-1 pc.action=run pc.opts=$opts pc.mode=$workload pc.writes=$((writes + 20)) pc.seed=$plan_seed pc.lines=$lines")
  status=$?
  set -e
  if ((status != 0)); then
    tail -20 "$log" >&2
    fail "cut $cut: the machine never printed BEGIN $marker ($facts)"
  fi
  declare -A fact=()
  for pair in $facts; do fact[${pair%%=*}]=${pair#*=}; done
  begin=${fact[begin]} done_=${fact[done]}

  set +e
  if [[ $checker == machine ]]; then
    # The power comes back: the same machine boots on the image, mounts it as before and runs
    # the check.
    timeout "$timeout" "${machine[@]}" \
      -append "console=ttyS0 quiet panic=-1 pc.action=check pc.opts=$opts pc.upto=$((writes + 20)) pc.seed=$plan_seed pc.lines=$lines" \
      </dev/null >"$work/check.log" 2>&1
    status=$?
    verdict=$(tr -d '\r' <"$work/check.log" | sed -n 's/^\(generation=.*\)/\1/p' | tail -1)
    grep -aq '^UNMOUNTED' "$work/check.log" && [[ -n $verdict ]] ||
      { tail -20 "$work/check.log" >&2; fail "cut $cut: the check in the machine did not end (status $status)"; }
  fi
  # On the host: e2fsck repairs what the kernel left, and the folder is copied out and checked.
  # In the machine check this is the file after the recovery, which must have reached the disk
  # and outlast the repair as the same generation.
  fsck=0
  timeout 60 e2fsck -fy "$work/disk.img" >"$work/fsck.log" 2>&1 || fsck=$?
  ((fsck < 4)) || { cat "$work/fsck.log" >&2; fail "cut $cut: e2fsck left errors ($fsck)"; }
  timeout 60 debugfs -R "rdump /w $work/out" "$work/disk.img" >/dev/null 2>"$work/debugfs.log" ||
    { cat "$work/debugfs.log" >&2; fail "cut $cut: debugfs could not copy the files out"; }
  on_host=$(timeout 60 "$program" check "$work/out/w" data.txt $((writes + 20)) "${plan[@]}")
  status=$?
  ((status <= 1)) || fail "cut $cut: check failed ($on_host)"
  [[ $checker == machine ]] || verdict=$on_host
  set -e
  declare -A found=()
  for pair in $verdict; do found[${pair%%=*}]=${pair#*=}; done
  generation=${found[generation]}
  kept=$(sed -n 's/^generation=\([^ ]*\) .*/\1/p' <<<"$on_host")
  # Each file as the cut left it: NAME:GENERATION:BYTES, or NAME:none:BYTES:ZERO-BYTES when it
  # is no whole generation.
  files=${found[before]}
  where=$([[ $begin != "$done_" ]] && echo "inside write $begin" || echo "after write $done_")
  [[ $begin != "$done_" ]] && inside=$((inside + 1))
  if [[ $generation == none ]]; then
    lost=$((lost + 1))
    if [[ ,$files, =~ ,[^,:]*:[0-9]+: ]]; then
      outcome="LOST: the file is not whole after the recovery (${found[bytes]} bytes, io ${found[io]}), though a whole copy was left"
    else
      outcome="LOST: no whole copy left (${found[bytes]} bytes, io ${found[io]})"
      nowhere=$((nowhere + 1))
    fi
  elif [[ ${found[left]:-none} != none ]]; then
    leftover=$((leftover + 1))
    outcome="whole (generation $generation), but the recovery left ${found[left]} beside it"
  elif [[ $kept != "$generation" ]]; then
    lost=$((lost + 1))
    outcome="LOST: whole after the recovery (generation $generation), but the disk then holds ${kept} (e2fsck $fsck)"
  elif ((generation < done_)); then
    outcome="whole but stale (generation $generation, writes up to $done_ had returned)"
    stale=$((stale + 1))
  elif ((generation == begin)); then
    outcome="whole, new (generation $generation)"
  elif ((generation == begin - 1)); then
    outcome="whole, old (generation $generation)"
  else
    outcome="whole (generation $generation)"
  fi
  took=$((($(date +%s%N) - started) / 1000000))
  boot_ms=$((boot_ms + fact[start_ms]))
  total_ms=$((total_ms + took))
  printf 'cut %d: %s, BEGIN %d +%d ms of %d (%s, %.1f s after the start) -> %s; e2fsck %d; files %s; %d ms\n' \
    "$cut" "$opts" "$marker" "${fact[delay_ms]}" "${fact[cycle_ms]}" "$where" \
    "$(((fact[cut_ms] - fact[start_ms]) / 100))e-1" "$outcome" "$fsck" "$files" "$took"
done

say "mode $mode: $inside of $cuts cuts fell inside a write; $stale whole but stale;" \
  "$leftover left a copy beside the file after the recovery;" \
  "$nowhere of the $lost lost left no whole copy anywhere;" \
  "$((total_ms / cuts)) ms per cut, $((boot_ms / cuts)) ms from qemu's start to the workload's"
echo "cuts: $cuts, lost: $lost"
if [[ $mode == library || $mode == renaming || $mode == handle ]]; then
  ((lost == 0 && stale == 0 && leftover == 0)) || exit 1
else
  ((lost > 0)) || { say "the control lost nothing: this harness would not see a loss"; exit 1; }
fi
