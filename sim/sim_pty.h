// Simulated handset: the pseudo-terminal it serves, and the link to it.
//
// The simulator holds the master side. It also keeps one descriptor of the
// slave open for as long as it runs, so the master never sees a hang-up
// between two programs that open the slave in turn. Termios requests on the
// master act on the slave's settings, which is how the simulator sees the
// rate that the far end has set.
//
//   open_pty_master  a new pty: master descriptor and slave path
//   keep_slave_open  the simulator's own descriptor of the slave
//   set_line         raw 8N1 at a rate (on the slave's settings)
//   line_rate        the rate the far end has set, 0 when not 8N1 at a known rate
//   make_link        a symlink to the slave; remove_link takes it away again
#pragma once

#include <string>

int open_pty_master(std::string* slave_path, std::string* error);
int keep_slave_open(int master_fd, std::string* error);
bool set_line(int fd, long rate, std::string* error);
long line_rate(int fd);
bool make_link(const std::string& link, const std::string& target, std::string* error);
void remove_link(const std::string& link, const std::string& target);
