/*
 * The file-transfer window: a thin Qt view over one file-transfer object
 * (file_transfer_channel_ex.h), whose delegate it is. Each row shows a
 * transfer's name, progress, status text and action button (cancel, retry
 * or open folder); the context menu pauses, resumes, cancels, retries,
 * removes and sends; a double click opens a completed file. The rules (what
 * is enabled, what a button does) live in the object.
 *
 * Threads: GUI thread only. The window is made on the first show or send
 * request for its object and lives until the object's didClose, when it
 * forgets the object and deletes itself.
 */
#pragma once

#include <QWidget>

#include "platform/linux/app/file_transfer_channel_ex.h"

class QTableWidget;

class OruFileTransferWindowController : public QWidget, public OruFileTransferChannelDelegate
{
    Q_OBJECT

public:
    /* The window of object, made (and made its delegate) when it has none. */
    static OruFileTransferWindowController* forChannel(OruFileTransferChannelEx* object);

    /* The window of object when it has one, or NULL; makes none. */
    static OruFileTransferWindowController* existingFor(OruFileTransferChannelEx* object);

    /* Stops being the object's delegate while it still has the object. */
    ~OruFileTransferWindowController() override;

    OruFileTransferChannelEx* channel() const { return channel_; }

    /* OruFileTransferChannelDelegate */
    void showTransfers() override;
    void sendFile() override;
    void didAddEntryAtIndex(size_t index) override;
    void didUpdateEntryAtIndex(size_t index) override;
    void didRemoveObjectAtIndex(size_t index) override;
    void didClose() override;

    /* The row's action button (tests press it through this). */
    void actionButtonClicked(int row);
    void didDoubleClick(int row);

private:
    explicit OruFileTransferWindowController(OruFileTransferChannelEx* object);
    void configureRow(int row);
    void showMenu(const QPoint& pos);
    void reveal(const OruFileTransferEntry* entry);

    OruFileTransferChannelEx* channel_;
    QTableWidget* tableView_;
};

/* The window functions of the front end's channel host and the session
 * window: show the transfers, or ask for a file to send (object: an
 * OruFileTransferChannelEx*). GUI thread. */
void OruFileTransferWindow_Show(void* object);
void OruFileTransferWindow_SendFile(void* object);

/* Makes the window of object (hidden) when it has none: the sharing side's
 * window comes with its object. GUI thread. */
void OruFileTransferWindow_Load(void* object);

/* Closes and deletes the window of object, when it has one (the session
 * window's close); the object lives on without a delegate. GUI thread. */
void OruFileTransferWindow_Close(void* object);
