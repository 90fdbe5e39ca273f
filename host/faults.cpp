/* Fault injection: the k-th call of a service kind fails.  Counting is
 * process-wide; tests that arm faults keep to one thread while they do. */
#include "host/host_internal.h"

namespace {

struct FaultPlan {
    int32_t callsLeft;   /* calls until the failing one; 0 = disarmed */
    int32_t shortBy;
    bool repeat;         /* keep failing every call from then on */
    bool firing;         /* repeat mode, reached */
};

std::atomic<int32_t> armedKinds{0};
HostLock planLock = HOST_LOCK_INIT;
FaultPlan plans[HOST_FAULT_KIND_COUNT];

bool planArmed(const FaultPlan& plan) { return plan.callsLeft > 0 || plan.firing; }

void recountArmed(void)
{
    int32_t armed = 0;
    for (int i = 0; i < HOST_FAULT_KIND_COUNT; ++i)
        if (planArmed(plans[i]))
            ++armed;
    armedKinds.store(armed, std::memory_order_relaxed);
}

} // namespace

bool hostFaultFires(int32_t kind, int32_t* shortBy)
{
    if (shortBy)
        *shortBy = 0;
    if (armedKinds.load(std::memory_order_relaxed) == 0)
        return false;
    if (kind < 0 || kind >= HOST_FAULT_KIND_COUNT)
        return false;
    hostLock(&planLock);
    FaultPlan& plan = plans[kind];
    bool fires = false;
    if (plan.firing) {
        fires = true;
    } else if (plan.callsLeft > 0 && --plan.callsLeft == 0) {
        fires = true;
        plan.firing = plan.repeat;
    }
    if (fires && shortBy)
        *shortBy = plan.shortBy;
    if (fires && !plan.firing)
        recountArmed();
    hostUnlock(&planLock);
    return fires;
}

VXHOST_API void VX_CALL hostInjectFault(int32_t kind, int32_t nthCall, int32_t shortBy)
{
    if (kind < 0 || kind >= HOST_FAULT_KIND_COUNT)
        return;
    hostLock(&planLock);
    FaultPlan& plan = plans[kind];
    plan.repeat = nthCall < 0;
    /* -INT32_MIN does not exist; the farthest call that can be named will do. */
    plan.callsLeft = nthCall >= 0 ? nthCall : (nthCall == INT32_MIN ? INT32_MAX : -nthCall);
    plan.shortBy = shortBy > 0 ? shortBy : 0;
    plan.firing = false;
    recountArmed();
    hostUnlock(&planLock);
}

VXHOST_API void VX_CALL hostClearFaults(void)
{
    hostLock(&planLock);
    for (int i = 0; i < HOST_FAULT_KIND_COUNT; ++i)
        plans[i] = FaultPlan{0, 0, false, false};
    recountArmed();
    hostUnlock(&planLock);
}
