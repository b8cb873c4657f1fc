/*
 * The virtual clipboard: a platform-neutral model of one clipboard. A
 * registry gives every format name a numeric id (the 18 standard names
 * carry their standard numbers, every other name the next id from 0xC000
 * on); the owner's offered formats give the available ones (the offered
 * plus those that synthesizers can make from them); synthesizers convert
 * fetched bytes from one format into another (text line ends and UTF-16,
 * HTML and "HTML Format", DIB and BMP, rich text). Data never lives here:
 * the clipboard only says which format to fetch and converts what was
 * fetched. The clipboard channel's platform object keeps one per channel.
 *
 * Threads: no operation takes the record's lock; callers that share one
 * record between threads bracket their sequences with Lock and Unlock.
 *
 * Results: ids are 0 for "no format" (0 is also "CF_RAW"); the Set and
 * Register functions give 1 or 0; ConvertDataFormat gives the base id or 0.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"

typedef struct oru_virtual_clipboard OruVirtualClipboard;

/* Makes the format of target from the bytes of the base format formatId;
 * size is the source's size on entry and the result's on return. The result
 * is a malloc() buffer that the caller frees, or NULL when the format
 * cannot be made. */
typedef uint8_t* (*OruClipboardSynthesizer)(OruVirtualClipboard* clipboard, uint32_t formatId,
                                            const uint8_t* data, int32_t* size);

/* The first id given to a name that is not standard. */
#define ORU_VIRTUAL_CLIPBOARD_FIRST_ID 0xC000u
/* Room of the available list. */
#define ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE 256u

/* A record with the standard names and the synthesizer table registered;
 * NULL on failure. */
ORU_MUST_CHECK OruVirtualClipboard* OruVirtualClipboard_New(void);
void OruVirtualClipboard_Free(OruVirtualClipboard* clipboard);

/* The id of name, registering it when new; 0 for NULL or when it cannot be
 * stored. */
uint32_t OruVirtualClipboard_RegisterFormat(OruVirtualClipboard* clipboard, const char* name);
/* The id of a registered name, else 0. */
uint32_t OruVirtualClipboard_GetFormatId(OruVirtualClipboard* clipboard, const char* name);
/* The registered name of id, else NULL; valid as long as the record. */
const char* OruVirtualClipboard_GetFormatName(OruVirtualClipboard* clipboard, uint32_t id);
/* Registers both names, makes aliasName an alias of name; aliasName's id,
 * or 0. */
uint32_t OruVirtualClipboard_RegisterFormatAlias(OruVirtualClipboard* clipboard, const char* name,
                                                 const char* aliasName);
/* Adds (or replaces) the synthesizer of target on base; 0 when base is not
 * registered or equals target. */
int OruVirtualClipboard_RegisterSynthesizer(OruVirtualClipboard* clipboard, uint32_t baseId,
                                            uint32_t targetId, OruClipboardSynthesizer synthesizer);
int OruVirtualClipboard_RegisterSynthesizerByName(OruVirtualClipboard* clipboard,
                                                  const char* baseName, const char* targetName,
                                                  OruClipboardSynthesizer synthesizer);
/* Without ids the number of registered formats; with ids, copies the
 * first min(count, max) ids in registration order and returns that. */
uint32_t OruVirtualClipboard_GetRegisteredFormats(OruVirtualClipboard* clipboard, uint32_t* ids,
                                                  uint32_t max);
/* Stores the offered list, recomputes the available formats and counts
 * the sequence number up; 1, or 0 when the list cannot be stored. */
int OruVirtualClipboard_SetDataFormats(OruVirtualClipboard* clipboard, const uint32_t* ids,
                                       uint32_t count);
/* The number of available formats; with ids, the first min(count, max)
 * are copied in list order. */
uint32_t OruVirtualClipboard_GetDataFormats(OruVirtualClipboard* clipboard, uint32_t* ids,
                                            uint32_t max);
/* The base format of an available id, or 0 when it is not available. With
 * both outputs given, also the converted data: NULL and 0 when the fetched
 * base bytes are already the format or the synthesizer made nothing;
 * otherwise a malloc() buffer that the caller frees. 0 when the base has
 * no synthesizer for id. */
uint32_t OruVirtualClipboard_ConvertDataFormat(OruVirtualClipboard* clipboard, uint32_t id,
                                               const uint8_t* data, int32_t size, uint8_t** result,
                                               int32_t* resultSize);
int OruVirtualClipboard_Empty(OruVirtualClipboard* clipboard);
uint32_t OruVirtualClipboard_GetSequenceNumber(OruVirtualClipboard* clipboard);
void OruVirtualClipboard_SetSequenceNumber(OruVirtualClipboard* clipboard, uint32_t sequence);
void OruVirtualClipboard_Lock(OruVirtualClipboard* clipboard);
void OruVirtualClipboard_Unlock(OruVirtualClipboard* clipboard);

/* The synthesizers of the table (exported for the tables of tests). */
uint8_t* OruVirtualClipboard_SynthesizeText(OruVirtualClipboard* clipboard, uint32_t formatId,
                                            const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeUnicodeText(OruVirtualClipboard* clipboard,
                                                   uint32_t formatId, const uint8_t* data,
                                                   int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeUtf8Text(OruVirtualClipboard* clipboard, uint32_t formatId,
                                                const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeLocale(OruVirtualClipboard* clipboard, uint32_t formatId,
                                              const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeBmp(OruVirtualClipboard* clipboard, uint32_t formatId,
                                           const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeDib(OruVirtualClipboard* clipboard, uint32_t formatId,
                                           const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeDibV5(OruVirtualClipboard* clipboard, uint32_t formatId,
                                             const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeHtmlFormat(OruVirtualClipboard* clipboard, uint32_t formatId,
                                                  const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeHtml(OruVirtualClipboard* clipboard, uint32_t formatId,
                                            const uint8_t* data, int32_t* size);
uint8_t* OruVirtualClipboard_SynthesizeRtf(OruVirtualClipboard* clipboard, uint32_t formatId,
                                           const uint8_t* data, int32_t* size);
