#!/bin/sh
# The bash completion, loaded as bash-completion loads it, asked as bash asks
# it: the options of the program's --help, the values of --rate, serial
# devices for --device and for a plain word, file names for the options that
# name a file, and no devices where a value is no device.
# Arguments: the source tree, the build tree.
. "$(dirname "$0")/check_common.sh"
require bash
dev_root=$(mktemp -d /tmp/ft-completion-XXXXXX)
trap 'rm -rf "$dev_root"' EXIT
mkdir -p "$dev_root/serial/by-id"
ln -s /dev/null "$dev_root/ttyUSB0"  # a character device
ln -s ../../ttyUSB0 "$dev_root/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3F-if00-port0"
: >"$dev_root/ttyS9"  # a plain file: no device
mkdir "$dev_root/files"
: >"$dev_root/files/smoke.seq"
FT_DEV_ROOT=$dev_root exec bash -c '
  . "$1/completion/ft"
  ft=$2/ft
  sim=$2/ft-sim
  status=0
  # ask PROGRAM EXPECTED WORD...: completes the last WORD of "PROGRAM WORD..."
  ask() {
    program=$1 expected=$2
    shift 2
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    _ft_complete "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    got=""
    for word in "${COMPREPLY[@]}"; do got="$got$word "; done
    if [ "$got" != "$expected" ]; then
      echo "\"${COMP_WORDS[*]}\": \"$got\", not \"$expected\""
      status=1
    fi
  }
  ask "$ft" "--no-db --no-reconnect " --no
  ask "$ft" "--limits --list --log " --l
  ask "$ft" "--device " --dev
  ask "$ft" "-b19200 -b38400 -b57600 -b115200 -bauto " -b
  ask "$ft" "19200 38400 57600 115200 auto " --rate ""
  ask "$sim" "19200 38400 57600 115200 " --rate ""
  ask "$ft" "$FT_DEV_ROOT/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3F-if00-port0 $FT_DEV_ROOT/ttyUSB0 " ""
  ask "$ft" "$FT_DEV_ROOT/ttyUSB0 " "$FT_DEV_ROOT/ttyU"
  ask "$sim" "--flood --flood-gap " --fl
  # The options that name a file complete file names.
  files=$FT_DEV_ROOT/files
  for option in --run --report --junit --log --db --limits; do
    ask "$ft" "$files/smoke.seq " "$option" "$files/sm"
  done
  # --variant: the variants of the limits file given before it.
  printf "version = \"1\"\n[variant.base]\ntac = []\n[variant.high-power] # more\ntac = []\n" >"$files/l.toml"
  ask "$ft" "base high-power " --run x.seq --limits "$files/l.toml" --variant ""
  ask "$ft" "high-power " --run x.seq --limits "$files/l.toml" --variant h
  ask "$ft" "" --run x.seq --variant ""
  # Values that are no device: nothing offered, or what the option takes.
  ask "$ft" "" --answer-timeout ""
  ask "$ft" "" --run x.seq --simulate ""
  ask "$ft" "--simulate --simulate-options --simulated " --run x.seq --simu
  ask "$ft" "" --run x.seq --simulate 4 --simulate-options ""
  ask "$ft" "--json " --history ""
  ask "$ft" "--json " --history SIM-000001 ""
  ask "$ft" "" --history --json ""
  ask "$ft" "calibration " --restore c
  ask "$ft" "mmi-small mmi-large mmi-downloadable " --restore mmi
  ask "$ft" "" --restore calibration ""
  ask "$ft" "$files/smoke.seq " --restore calibration SIM-000001 "$files/sm"
  ask "$ft" "" --restore calibration SIM-000001 out.txt ""
  ask "$ft" "" --list ""
  # A run still takes a device word.
  ask "$ft" "$FT_DEV_ROOT/ttyUSB0 " --run x.seq "$FT_DEV_ROOT/ttyU"
  [ "$status" -eq 0 ] && echo "completion: all answers as expected"
  exit $status
' check "$source_dir" "$build_dir"
