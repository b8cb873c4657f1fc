/*
 * Directory client snapshots (`OruKilnClientInfo`): an immutable copy of the
 * client's state, local id, URL and connection info at one moment, made on
 * the client's thread and handed to another thread, which frees it. Each
 * text is a copy, or NULL when it was NULL at creation.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"

struct OruKilnClientInfo;

/* NULL when the allocation fails. */
ORU_MUST_CHECK OruKilnClientInfo* OruKilnClientInfo_New(uint32_t state, const char* localId,
                                                        const char* url,
                                                        const char* connectionInfo);
ORU_MUST_CHECK OruKilnClientInfo* OruKilnClientInfo_Clone(const OruKilnClientInfo* info);
void OruKilnClientInfo_Free(OruKilnClientInfo* info);
/* 7 (failure) for NULL. */
ORU_MUST_CHECK uint32_t OruKilnClientInfo_GetState(const OruKilnClientInfo* info);
const char* OruKilnClientInfo_GetLocalId(const OruKilnClientInfo* info);
const char* OruKilnClientInfo_GetUrl(const OruKilnClientInfo* info);
const char* OruKilnClientInfo_GetConnectionInfo(const OruKilnClientInfo* info);
