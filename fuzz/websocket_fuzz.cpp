/*
 * Fuzz target: the WebSocket layer as a peer drives it. The first byte
 * picks the role (bit 0: client, else server); the rest is what the peer
 * sends: a request head (or a response head) and frames. The bytes wait in
 * a local stream socket whose far end is then shut, so every read ends.
 */
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "rtc/bio.h"
#include "rtc/tcp.h"
#include "rtc/websocket.h"
#include "fuzz/fuzz_support.h"

namespace
{

/* Well below a local socket's buffer, so the peer's bytes never block. */
constexpr size_t kMaxInput = 32 * 1024;

void Drive(int ours, bool client)
{
    OruBio* tcpBio = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
    OruWebSocket* ws = OruWebSocket_New();
    if (tcpBio && ws)
    {
        SOCKET socket = static_cast<SOCKET>(ours);
        (void)OruBio_Call(tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
        ours = -1; /* the bio owns it now */
        const int opened = client ? OruWebSocket_BioConnect(ws, tcpBio, 0, nullptr)
                                  : OruWebSocket_BioAccept(ws, tcpBio);
        if (opened == 1)
        {
            uint8_t buffer[512];
            uint32_t flags = 0;
            /* Every call consumes a frame or part of one; the peer's bytes end. */
            for (int round = 0; round < 256; round++)
            {
                if (OruWebSocket_Recv(ws, buffer, sizeof(buffer), &flags) < 0)
                    break;
            }
        }
    }
    OruWebSocket_Free(ws);
    OruBio_Free(tcpBio);
    if (ours >= 0)
        close(ours);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1 || size > kMaxInput)
        return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    const ssize_t sent = size > 1 ? send(ends[1], data + 1, size - 1, MSG_NOSIGNAL) : 0;
    shutdown(ends[1], SHUT_WR);
    if (sent == static_cast<ssize_t>(size - 1))
        Drive(ends[0], (data[0] & 1) != 0);
    else
        close(ends[0]);
    close(ends[1]);
    return 0;
}
