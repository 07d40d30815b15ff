// Detail of the request framework: the dispatcher's implementation entry points, for the framework's
// own classes (CAsk, CAskInterface, CChannel, CDataManagerBase). Not installed: a host reaches the
// dispatcher only through CAskInterface::CommitAsk/CancelAsk and CChannel::Reply/AsyncReply.
#pragma once

#include "vekdatabase/vekdatabase.h"

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

struct CAskDispatcherAccess {
    static bool Commit(CAskInterface* requester, CAsk* ask, bool channelsOnly) {
        return CAskDispatcher::Commit(requester, ask, channelsOnly);
    }
    static void Cancel(CAskInterface* requester, CAsk* ask) { CAskDispatcher::Cancel(requester, ask); }
    static void Deliver(CAsk* ask) { CAskDispatcher::Deliver(ask); }
    static void ForgetRequester(CAskInterface* requester) { CAskDispatcher::ForgetRequester(requester); }
    static void ForgetAsk(CAsk* ask) { CAskDispatcher::ForgetAsk(ask); }
    static void ForgetTarget(const void* managerOrChannel) { CAskDispatcher::ForgetTarget(managerOrChannel); }
};

#pragma GCC visibility pop
