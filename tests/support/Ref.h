// The test's own reference on a reference-counted object (a request, a market, a stock, a channel),
// released when the holder goes:
//
//   Ref<CountingAsk> ask(new CountingAsk());     // holds the reference `new` made
//   Ref<CMarketImpl> m(manager->GetMarket(0));   // holds the reference the getter added
//   host.CommitAsk(ask.get());
//
// A Ref of a derived class converts to a Ref of its base. release() hands the reference on without
// releasing it (to the framework, or to a test that releases it itself to check a count).
#pragma once

#include <memory>
#include <utility>

struct ReleaseReference {
    template <class T>
    void operator()(T* p) const
    {
        if (p != nullptr) p->Release();
    }
};

template <class T>
using Ref = std::unique_ptr<T, ReleaseReference>;

// A new object held by its first reference.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args)
{
    return Ref<T>(new T(std::forward<Args>(args)...));
}
