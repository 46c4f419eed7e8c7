// A page cannot keep the machine from sleeping or shutting down; what it can do,
// keep the screen on (the Wake Lock API), is the window's share, taken by the page
// when the update tells it to keep the machine up.
#include "update/Inhibitor.h"

namespace {

class NoInhibitor final : public Inhibitor {
public:
    Taken Take(const std::string&, const std::string&) override
    {
        return {nullptr, "a web page has no inhibitor; the page keeps the screen on instead"};
    }
};

} // namespace

Inhibitor& SystemInhibitor()
{
    static NoInhibitor inhibitor;
    return inhibitor;
}
