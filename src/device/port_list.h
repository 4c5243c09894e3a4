// The machine's serial ports, as `ft --list` shows them.
//
// How it works: every entry of <sysfs>/class/tty with a device behind it is a
// port, except a serial-core port whose UART type is 0 (a ttyS* that the
// driver reserved with no chip there) and one without a driver. For each the
// listing gives the device node under <dev>, the names of <dev>/serial/by-id
// that lead to it, the driver, and for a USB adapter the vendor:product,
// maker, product and serial number of the USB device above it; and whether it
// is free, tried as ft's own port opens it (held exclusively or locked by
// another program: in use). The roots are /sys and /dev, or FT_SYSFS_ROOT
// and FT_DEV_ROOT when set.
#pragma once

#include <string>

// The listing, one block of lines a port, in natural order of the names;
// "No serial ports found\n" when there is none.
std::string list_serial_ports(const std::string& sysfs_root, const std::string& dev_root);

// The same under the roots from the environment (or /sys and /dev).
std::string list_serial_ports();
