#pragma once

namespace qh::client {

class Helper;

// The native host's second thread: it only reads standard input and posts each block to the helper
// on the main thread, in the order read, and the end of input behind the last one. The thread is
// detached: the helper ends the process while it may still be blocked in a read.
class StdinReader
{
public:
    static void start(Helper& helper);

private:
    static void run(Helper& helper);
};

} // namespace qh::client
