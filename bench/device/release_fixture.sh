# Sourced by the device benches. make_release BUILD_DIR KERNEL_PARTITION_SIZE KERNEL_MIB writes
# into the current folder a release for the simulated device (tloader.bin, tboot.bin,
# partition.bin from partition.ini, ap_kernel.bin of KERNEL_MIB random MiB) and a program folder
# of its own (program/) whose PID_LIST holds the simulator's id, as the shipped list is empty.
make_release() {
  local build=$1 kernel_size=$2 kernel_mib=$3
  tloader_bytes=4096
  tboot_bytes=65536
  head -c "$tloader_bytes" /dev/urandom >tloader.bin
  # TBoot carries its load address big-endian at bytes 20..23.
  { head -c 20 /dev/urandom; printf '\x00\x08\x00\x00'; head -c $((tboot_bytes - 24)) /dev/urandom; } >tboot.bin
  cat >partition.ini <<INI
[PartitionHead]
partition_magic=0x54504152
partition_platform=KT48
partition_version=1
partition_entrys=2
[Partition0]
partition_name=nvro
partition_type=raw
partition_addr=0x0
partition_size=0x100000
[Partition1]
partition_name=kernel
partition_type=raw
partition_addr=0x100000
partition_size=$kernel_size
INI
  mkdir -p program/config
  sed '/^\[PID_LIST\]/a VID_1209\&PID_0001' "$build/program/config/CommEnv.ini" >program/config/CommEnv.ini
  "$build/program/vezodeviru-cli" --program-folder "$PWD/program" --lang en \
    genpartition partition.ini partition.bin 2>/dev/null
  head -c $((kernel_mib << 20)) /dev/urandom >ap_kernel.bin
}
