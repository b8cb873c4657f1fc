/*
 * The system clipboard of the clipboard object over Qt's QClipboard (the
 * CLIPBOARD selection only). QClipboard is used on the GUI thread only:
 * each change raises a counter and, unless the content is our own promise,
 * keeps a snapshot of the mapped types and their bytes, which the monitor
 * thread and the peer's data requests read. A promise is a QMimeData whose
 * retrieveData asks the clipboard object for the bytes on the GUI thread.
 * One instance serves the process; the viewer's and the channel host's
 * clipboard objects share it.
 */
#pragma once

#include "platform/linux/app/clipboard_channel_ex.h"

/* The process's Qt clipboard (made on first use; its Qt side is connected
 * on the GUI thread through OruGui_Post). Never freed. */
OruSystemClipboard* OruQtClipboard_Instance(void);

/* The viewer's clipboard objects: installs the clipboard row of the
 * viewer's channel functions (sharee_ex.h). Once, at start-up. */
void OruQtClipboard_InstallViewerOps(void);

/* The sharing side's clipboard object for a channel-host open context (an
 * OruClipboardChannel*), over the Qt clipboard; NULL on failure. */
OruClipboardChannelEx* OruQtClipboard_NewChannelObject(void* openContext);
