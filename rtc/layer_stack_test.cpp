/*
 * Tests of the acceptor's and the connector's layer stack: which layer may
 * go on which top, what the stack records, and that freeing the chain from
 * the top releases every layer (the sanitizer run reports any leak).
 */
#include "rtc/layer_stack.h"

#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/websocket.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{

constexpr uint32_t kTcp = ORU_BIO_TYPE_TCP;
constexpr uint32_t kTls = ORU_BIO_TYPE_TLS;
constexpr uint32_t kWs = ORU_BIO_TYPE_WEBSOCKET;

} // namespace

// Each push sequence gives the table's results; a refused push changes nothing, and every
// accepted one becomes the top, linked to the one before and recorded with its layer.
TEST(OruLayerStack, PushOrderTable)
{
    struct Step
    {
        uint32_t type;
        bool accepted;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{kTcp, true}, {kTls, true}, {kWs, true}},
        {{kTcp, true}, {kWs, true}},
        {{kTls, false}, {kWs, false}, {kTcp, true}},
        {{kTcp, true}, {kTcp, false}},
        {{kTcp, true}, {kTls, true}, {kTls, false}},
        /* TLS over a WebSocket (a relayed connection), once. */
        {{kTcp, true}, {kWs, true}, {kTls, true}, {kWs, false}, {kTls, false}},
        {{ORU_BIO_TYPE_MOCK, false}, {kTcp, true}, {ORU_BIO_TYPE_TRANSPORT, false}},
    };
    for (size_t n = 0; n < sequences.size(); n++)
    {
        OruLayerStack stack{};
        for (const Step& step : sequences[n])
        {
            OruBio* before = stack.top;
            EXPECT_EQ(OruLayerStack_Push(&stack, step.type), step.accepted)
                << "sequence " << n << " type " << step.type;
            if (!step.accepted)
            {
                EXPECT_EQ(stack.top, before) << "sequence " << n;
                continue;
            }
            ASSERT_NE(stack.top, nullptr);
            EXPECT_EQ(OruBio_GetType(stack.top), step.type);
            EXPECT_EQ(OruBio_GetNext(stack.top), before);
            EXPECT_TRUE(OruBio_IsOwner(stack.top));
        }
        EXPECT_EQ(OruTcp_GetBio(stack.tcp), stack.tcpBio);
        EXPECT_EQ(OruTls_GetBio(stack.tls), stack.tlsBio);
        EXPECT_EQ(OruWebSocket_GetBio(stack.ws), stack.wsBio);
        OruBio_ChainFree(stack.top);
    }
    EXPECT_FALSE(OruLayerStack_Push(nullptr, kTcp));
}

// Taking a finished bio: TCP only into an empty stack, a WebSocket only when there is none yet,
// other types never; the taken bio's own chain stays as it was.
TEST(OruLayerStack, TakeRules)
{
    OruLayerStack donor{};
    ASSERT_TRUE(OruLayerStack_Push(&donor, kTcp));
    ASSERT_TRUE(OruLayerStack_Push(&donor, kTls));
    ASSERT_TRUE(OruLayerStack_Push(&donor, kWs));

    OruLayerStack stack{};
    EXPECT_FALSE(OruLayerStack_Take(&stack, donor.tlsBio));
    EXPECT_FALSE(OruLayerStack_Take(&stack, nullptr));
    EXPECT_TRUE(OruLayerStack_Take(&stack, donor.wsBio));
    EXPECT_EQ(stack.top, donor.wsBio);
    EXPECT_EQ(stack.ws, donor.ws);
    EXPECT_EQ(OruBio_GetNext(stack.wsBio), donor.tlsBio);
    EXPECT_FALSE(OruLayerStack_Take(&stack, donor.wsBio));
    EXPECT_FALSE(OruLayerStack_Take(&stack, donor.tcpBio));

    OruLayerStack empty{};
    EXPECT_TRUE(OruLayerStack_Take(&empty, donor.tcpBio));
    EXPECT_EQ(empty.tcp, donor.tcp);
    EXPECT_EQ(empty.top, donor.tcpBio);
    EXPECT_FALSE(OruLayerStack_Take(nullptr, donor.tcpBio));

    /* The stacks only point into the donor's chain, which owns its layers. */
    OruBio_ChainFree(donor.top);
}
