// Socket events: accept, read and close on the library's epoll set, run on the UI thread.
#ifndef DTULINK_EVENTS_H
#define DTULINK_EVENTS_H

namespace dtulink {

// Takes a bounded batch of ready sockets from the epoll set and handles each.
void handle_socket_events();

// Accepts a bounded batch of pending connections into free slots (TCP).
void accept_batch();

// Reads a bounded batch of waiting datagrams into the ring, dropping any over 1500 bytes whole (UDP).
void read_datagrams();

// Sets on the listening socket what every accepted connection inherits from it: TCP_NODELAY and
// keepalive, so that accepting costs no option calls.
void set_connection_options(int listen_fd);

// Adds the listening or datagram socket to the epoll set; -1 on failure.
int watch_service_socket(int fd);

// Removes a slot's connection from the epoll set, closes it and forgets it. Lock held.
void close_connection(int slot);

// Closes every connection (stop).
void close_all_connections();

// Adds or removes EPOLLOUT for a slot's connection (only when that changes).
void watch_writable(int slot, bool on);

// Opens the spare descriptor and the accept timer of a TCP service and adds the timer to the
// epoll set; -1 on failure. release_accept_guard closes both.
int open_accept_guard();
void release_accept_guard();

// After the parser has taken an item from the ring (`yielded`: and made a record of it): offers the
// waiting answers to the kernel once a call finds the ring empty (else wakes the host to do so on
// its next pass), and watches the epoll set again once the ring has room for the largest read.
void after_parse(bool yielded);

// Opens the wake descriptor and adds it to the epoll set; -1 on failure. Closed by
// release_wake, which also forgets whatever waited for it.
int open_wake();
void release_wake();

} // namespace dtulink

#endif
