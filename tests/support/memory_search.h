#pragma once

#include "support/masked_secret.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace qh::test {

// The search reads this much at a time; a copy across two reads still counts once.
constexpr std::size_t searchChunkBytes = std::size_t(1) << 20;

// Pieces of the secret found: each half counts on its own, because a freed block's first bytes
// are overwritten by the allocator's bookkeeping while the rest of the secret survives there.
struct SecretCopies
{
    int asBytes = 0; // UTF-8, or the raw bytes of a binary secret
    int asUtf16 = 0;
    QStringList where; // address and mapping of each piece, for the failure message
    std::uint64_t bytesRead = 0;
    int unreadableRegions = 0;

    bool none() const { return asBytes == 0 && asUtf16 == 0; }
};

// Searches the private writable memory of this process for either half of the secret. Reads go through
// /proc/self/mem, so freed blocks the sanitizer has poisoned in its quarantine are read without a
// report; regions above 1 GiB (the sanitizer's shadow) are skipped.
SecretCopies findCopies(const MaskedSecret& secret);

// The same search in another process of this user, through /proc/<pid>/mem: it must be dumpable and
// this process allowed to trace it (its parent is, under the usual ptrace scope).
SecretCopies findCopiesIn(int pid, const MaskedSecret& secret);

} // namespace qh::test
