/*
 * The directory client's accessors; see kiln.h.
 */
#include "directory/kiln_private.h"

#include <cstdlib>
#include <cstring>

#include "directory/cert_data.h"
#include "directory/kiln_http_client.h"
#include "directory/kiln_ops.h"
#include "rpc/rpc_peer.h"

namespace
{
const char kEmpty[] = "";

const char* TextOrNull(const char* text) { return text && text[0] ? text : nullptr; }
} // namespace

const char* OruKiln_GetLocalId(OruKiln* kiln)
{
    return kiln && kiln->state == ORU_KILN_STATE_CONNECTED ? kiln->id : kEmpty;
}

const char* OruKiln_GetId(OruKiln* kiln) { return kiln ? kiln->id : kEmpty; }

void OruKiln_SetId(OruKiln* kiln, const char* id)
{
    if (kiln)
        (void)OruKiln_CopyText(kiln->id, ORU_KILN_ID_SIZE, id);
}

const char* OruKiln_GetToken(OruKiln* kiln) { return kiln ? kiln->token : kEmpty; }

void OruKiln_SetToken(OruKiln* kiln, const char* token)
{
    if (kiln)
        (void)OruKiln_CopyText(kiln->token, ORU_KILN_TOKEN_SIZE, token);
}

uint32_t OruKiln_GetVersion(OruKiln* kiln) { return kiln ? kiln->version.load() : 0; }

void OruKiln_SetVersion(OruKiln* kiln, uint32_t version)
{
    if (kiln)
        kiln->version = version;
}

int64_t OruKiln_GetClockDiff(OruKiln* kiln) { return kiln ? kiln->clockDiff.load() : 0; }

void OruKiln_SetClockDiff(OruKiln* kiln, int64_t seconds)
{
    if (kiln)
        kiln->clockDiff = seconds;
}

uint32_t OruKiln_GetCapabilities(OruKiln* kiln) { return kiln ? kiln->capabilities.load() : 0; }

BOOL OruKiln_LoginRequired(OruKiln* kiln)
{
    return kiln && (kiln->capabilities & ORU_KILN_CAP_LOGIN_REQUIRED) ? TRUE : FALSE;
}

namespace
{
uint32_t SetBit(OruKiln* kiln, uint32_t bit, BOOL set)
{
    if (!kiln)
        return 0;
    return set ? (kiln->capabilities |= bit) : (kiln->capabilities &= ~bit);
}
} // namespace

uint32_t OruKiln_SetLoginRequired(OruKiln* kiln, BOOL required)
{
    return SetBit(kiln, ORU_KILN_CAP_LOGIN_REQUIRED, required);
}

uint32_t OruKiln_SetCapabilityV2(OruKiln* kiln, BOOL set)
{
    return SetBit(kiln, ORU_KILN_CAP_V2, set);
}

BOOL OruKiln_ZibRelayRequired(OruKiln* kiln)
{
    return kiln && (kiln->capabilities & ORU_KILN_CAP_RELAY_REQUIRED) ? TRUE : FALSE;
}

uint32_t OruKiln_GetCrakePeerId(OruKiln* kiln)
{
    if (!kiln)
        return 0;
    CrakeRpcPeer* peer = OruKiln_AcquirePeer(kiln);
    const uint32_t id = peer ? CrakeRpcPeer_GetId(peer) : 0;
    if (peer)
        OruKiln_ReleasePeer(kiln);
    return id;
}

const char* OruKiln_GetConnectionInfo(OruKiln* kiln)
{
    return kiln ? kiln->connectionInfo : kEmpty;
}

uint64_t OruKiln_GetConnectionTime(OruKiln* kiln) { return kiln ? kiln->connectionTime : 0; }

const char* OruKiln_GetHttpUrl(OruKiln* kiln) { return kiln ? kiln->httpUrl : kEmpty; }

const char* OruKiln_GetSigilUrl(OruKiln* kiln) { return kiln ? kiln->config.sigilUri : kEmpty; }

const char* OruKiln_GetUserAgent(OruKiln* kiln) { return kiln ? kiln->userAgent : kEmpty; }

const char* OruKiln_GetMachineName(OruKiln* kiln) { return kiln ? kiln->machineName : kEmpty; }

void OruKiln_UpdateMachineName(OruKiln* kiln)
{
    if (kiln)
        (void)OruKilnUtil_GetComputerName(kiln->machineName, sizeof(kiln->machineName));
}

const char* OruKiln_GetClientType(OruKiln* kiln)
{
    return kiln && kiln->serviceProcess ? "none" : "desktop";
}

const char* OruKiln_GetServerType(OruKiln* kiln)
{
    if (!kiln || !kiln->server)
        return "none";
    return kiln->serviceProcess ? "unattended" : "standalone";
}

const char* OruKiln_GetClientUniqueId(OruKiln* kiln)
{
    if (!kiln || kiln->serviceProcess)
        return nullptr;
    return TextOrNull(kiln->clientUniqueId);
}

const char* OruKiln_GetMachineUniqueId(OruKiln* kiln)
{
    return kiln ? TextOrNull(kiln->machineUniqueId) : nullptr;
}

const char* OruKiln_GetServerUniqueId(OruKiln* kiln)
{
    return kiln ? TextOrNull(kiln->serverUniqueId) : nullptr;
}

const char* OruKiln_GetServerPeerCertPath(OruKiln* kiln)
{
    return kiln ? OruCertData_GetCertPath(kiln->serverPeerCert) : nullptr;
}

const char* OruKiln_GetServerPeerKeyPath(OruKiln* kiln)
{
    return kiln ? OruCertData_GetKeyFilePath(kiln->serverPeerCert) : nullptr;
}

OruCertData* OruKiln_GetServerPeerCertData(OruKiln* kiln)
{
    return kiln ? kiln->serverPeerCert : nullptr;
}

OruCertData* OruKiln_GetClientPeerCertData(OruKiln* kiln)
{
    return kiln ? kiln->clientPeerCert : nullptr;
}

OruCertData* OruKiln_GetIdCertData(OruKiln* kiln) { return kiln ? kiln->idCert : nullptr; }

OruCert* OruKiln_GetServerCert(OruKiln* kiln)
{
    if (!kiln)
        return nullptr;
    OruCert* cert = OruCertData_GetServerCertificate(kiln->idCert);
    if (cert)
        return cert;
    const OruKilnOps* ops = OruKiln_GetOps();
    return kiln->server && ops && ops->serverGetCert ? ops->serverGetCert(kiln->server) : nullptr;
}

char* OruKiln_GetAccessToken(OruKiln* kiln)
{
    if (!kiln)
        return nullptr;
    return OruKilnOAuthData_GetAccessToken(kiln->oauth, kiln->serviceProcess ? FALSE : TRUE);
}

void OruKiln_SetPopToken(OruKiln* kiln, const char* token)
{
    if (kiln)
        OruKilnOAuthData_SetPopToken(kiln->oauth, token);
}

const char* OruKiln_GetPopToken(OruKiln* kiln)
{
    return kiln ? OruKilnOAuthData_GetPopToken(kiln->oauth) : nullptr;
}

BOOL OruKiln_IsMachineRegistered(OruKiln* kiln)
{
    return kiln && kiln->httpClient &&
                   OruKilnHttpClient_IsMachineRegistered(kiln->httpClient, nullptr) == 1
               ? TRUE
               : FALSE;
}

OruKilnHttpClient* OruKiln_GetHttpClient(OruKiln* kiln)
{
    return kiln ? kiln->httpClient : nullptr;
}

BOOL OruKiln_ServerIdentityNeeded(OruKiln* kiln)
{
    if (!kiln)
        return FALSE;
    return kiln->version < 3 || kiln->serviceProcess || kiln->server ? TRUE : FALSE;
}

const OruKilnConfiguration* OruKiln_GetConfiguration(OruKiln* kiln)
{
    return kiln ? &kiln->config : nullptr;
}

const char* OruKiln_GetDataRealmPath(OruKiln* kiln) { return kiln ? kiln->dataRealmPath : kEmpty; }

const char* OruKiln_GetServerRealmPath(OruKiln* kiln)
{
    return kiln ? kiln->serverRealmPath : kEmpty;
}

OruKilnOAuthData* OruKiln_GetOAuthData(OruKiln* kiln) { return kiln ? kiln->oauth : nullptr; }
