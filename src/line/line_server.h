// The ft-line program: its options, the archive connections of its threads,
// the watch on the archive for the live page, the token, and the HTTP
// server (cpp-httplib) that serves the line view.
//
//   ft-line [--db PATH|URI] [--listen ADDR:PORT] [--token-file FILE] [--open]
//           [--threads N] [--no-cache]
//
// The server runs a bounded pool of threads (--threads, 8 by default), each
// with its own read-only connection to the archive, taken for a request and
// given back. A request may take 5 s to arrive and its answer 5 s to leave;
// a connection serves one request, so that none holds a thread while others
// wait; a body (the token form)
// is at most 4 KiB. A page asked for again within a second, the archive
// unchanged, is the one made the first time (--no-cache: never). SIGINT and SIGTERM stop it: the requests being served
// are finished, then the program ends with status 0.
#pragma once

int line_main(int argc, char** argv);
