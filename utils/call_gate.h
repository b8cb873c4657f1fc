/*
 * A call gate: lets calls from other threads into an object run until the
 * owner shuts the gate, and lets the owner wait until the calls in flight
 * have left before it clears or frees what they use. A call enters, works
 * and leaves; once the gate is shut, entering fails and the caller touches
 * nothing. Shutting is for good.
 *
 * It is one atomic word (no lock, no allocation), so it can sit in fixed
 * tables of records. Any thread enters and leaves; Shut waits without a
 * time limit, so it must not run inside a call it waits for (a thread
 * inside calls through the gate shuts it with ShutHolding).
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "utils/attributes.h"

struct OruCallGate
{
    /* The calls in flight, with the shut bit set once Shut has begun. */
    std::atomic<uint32_t> word{0};
};

#define ORU_CALL_GATE_SHUT 0x80000000u

/* Leaves the gate; a call leaving a shutting gate wakes Shut, which checks
 * whether the calls it waits for have all left. */
inline void OruCallGate_Leave(OruCallGate* gate)
{
    if (gate->word.fetch_sub(1, std::memory_order_release) & ORU_CALL_GATE_SHUT)
        gate->word.notify_all();
}

/* Enters the gate: TRUE while it is open (leave it afterwards), FALSE once
 * it is shut (do not leave). */
ORU_MUST_CHECK inline bool OruCallGate_Enter(OruCallGate* gate)
{
    if ((gate->word.fetch_add(1, std::memory_order_acquire) & ORU_CALL_GATE_SHUT) == 0)
        return true;
    OruCallGate_Leave(gate);
    return false;
}

/* Shuts the gate for good, from a thread that is itself inside `held`
 * calls through it, and waits until only those are in flight: the other
 * threads' calls have left and what they did happens before it returns.
 * The held calls go on once it returns; they must read nothing that the
 * shutting thread clears, and the gate must outlive them. */
inline void OruCallGate_ShutHolding(OruCallGate* gate, uint32_t held)
{
    const uint32_t until = ORU_CALL_GATE_SHUT | held;
    uint32_t word =
        gate->word.fetch_or(ORU_CALL_GATE_SHUT, std::memory_order_acquire) | ORU_CALL_GATE_SHUT;
    while (word != until)
    {
        gate->word.wait(word, std::memory_order_acquire);
        word = gate->word.load(std::memory_order_acquire);
    }
}

/* Shuts the gate for good and waits until no call is in flight. What the
 * calls did happens before Shut returns. */
inline void OruCallGate_Shut(OruCallGate* gate) { OruCallGate_ShutHolding(gate, 0); }

/* One call through a gate for the life of a scope: entered() tells whether
 * the gate let it in. */
class OruCallGateScope
{
public:
    explicit OruCallGateScope(OruCallGate* gate)
        : gate_(gate && OruCallGate_Enter(gate) ? gate : nullptr)
    {
    }
    ~OruCallGateScope()
    {
        if (gate_)
            OruCallGate_Leave(gate_);
    }
    OruCallGateScope(const OruCallGateScope&) = delete;
    OruCallGateScope& operator=(const OruCallGateScope&) = delete;

    bool entered() const { return gate_ != nullptr; }

private:
    OruCallGate* gate_;
};
