/*
 * The directory client's entry table (directory/kiln_ops.h) filled
 * from the service layer: the HTTP signature and date, the relay association
 * exports, the token and signature checks, and the local server's
 * certificate, and the version-3 steps of the directory module
 * (service/kiln/kiln_v3.h). The application installs it at start, before a directory
 * client connects; the headless sharer and the tests use the same table.
 * Header only, so that a program links only the libraries it names.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "directory/kiln_ops.h"
#include "session/server.h"
#include "utils/chrono.h"
#include "service/kiln/kiln_v3.h"
#include "service/sigil.h"
#include "service/zib/association_export.h"

namespace quor::app
{

inline int KilnSign(char* output, size_t size, const char* keyId, const char* text,
                    const uint8_t* key, size_t keyLength, uint32_t hash)
{
    const SigilHttpSigSignConf conf{keyId, text, key, keyLength, hash};
    return Sigil_HttpSigSign(output, size, &conf);
}

inline int KilnJwtCheckSessionToken(const char* token, const char* publicKeyPem, int64_t clockDiff,
                                    const char* clientPeerId, const char* serverPeerId,
                                    const char* sessionId)
{
    const SigilSessionTokenExpected expected{clientPeerId, serverPeerId, sessionId};
    return Sigil_JwtCheckSessionToken(token, publicKeyPem, clockDiff, &expected);
}

inline int KilnHttpSigCheck(BOOL checkPeer, const char* commonName, int64_t clockDiff,
                            const char* caChainPem, const char* request, size_t requestLength,
                            const char* publicKeyPem)
{
    const SigilExpectedName expected{1, commonName};
    const SigilHttpSigCheckArgs args{caChainPem,    reinterpret_cast<const uint8_t*>(request),
                                     requestLength, static_cast<uint8_t>(checkPeer ? 0 : 1),
                                     commonName,    checkPeer ? nullptr : publicKeyPem};
    return Sigil_HttpSigCheck(expected, clockDiff, &args);
}

inline OruCert* KilnServerCert(OruServer* server) { return OruServer_GetCert(server); }

inline const OruKilnOps& KilnServiceOps()
{
    static const OruKilnOps ops = []
    {
        OruKilnOps o{};
        o.httpSigSign = KilnSign;
        o.getHttpDateHeader = OruChrono_GetHttpDateHeader;
        o.serverGetCert = KilnServerCert;
        o.zibNew = ZibAssociation_New;
        o.zibFree = ZibAssociation_Free;
        o.zibSetId = ZibAssociation_SetId;
        o.zibSetVersion = ZibAssociation_SetVersion;
        o.zibSetPreferRelay = ZibAssociation_SetPreferRelay;
        o.zibReadDescription = ZibAssociation_ReadDescription;
        o.zibWriteDescription = ZibAssociation_WriteDescription;
        o.zibAddRelayServers = ZibAssociation_AddRelayServers;
        o.zibAddHostCandidates = ZibAssociation_AddHostCandidates;
        o.zibGatherRelayCandidates = ZibAssociation_GatherRelayCandidates;
        o.zibConnect = ZibAssociation_Connect;
        o.zibAccept = ZibAssociation_Accept;
        o.zibSelect = ZibAssociation_Select;
        o.zibGetSelectedId = ZibAssociation_GetSelectedId;
        o.zibGetSelectedType = ZibAssociation_GetSelectedType;
        o.zibComplete = ZibAssociation_Complete;
        o.jwtCheck = Sigil_JwtCheck;
        o.jwtCheckSessionToken = KilnJwtCheckSessionToken;
        o.httpSigCheck = KilnHttpSigCheck;
        o.capabilitiesV3 = OruKiln_CapabilitiesV3;
        o.registerClientV3 = OruKiln_RegisterClientV3;
        o.registerHostV3 = OruKiln_RegisterHostV3;
        o.requestPeerIdV3 = OruKiln_RequestPeerIdV3;
        o.renewPeerIdV3 = OruKiln_RenewPeerIdV3;
        o.sessionInitiateV3 = OruKilnSession_InitiateV3_c;
        o.sessionGatherRelaysV3 = OruKilnSession_GatherRelaysV3;
        o.sessionCompleteV3 = OruKilnSession_CompleteV3;
        o.sessionTerminateV3 = OruKilnSession_TerminateV3;
        return o;
    }();
    return ops;
}

} // namespace quor::app
