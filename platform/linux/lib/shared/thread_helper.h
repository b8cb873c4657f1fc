/*
 * GUI-thread helpers: the one road from core threads to widgets. Widgets
 * live on the GUI thread (the thread of the QApplication); callbacks of the
 * core arrive on its own threads and reach windows only through these calls.
 *
 *   OruGui_Post    queue a function on the GUI thread, do not wait.
 *   OruGui_PostTo  the same for one object of the GUI thread: dropped when
 *                  the object is deleted before it runs.
 *   OruGui_Invoke  run a function on the GUI thread and wait for it; inline
 *                  when already there. Short work only, never a dialog.
 *   OruGui_Ask     show a dialog and wait for its answer: from a worker the
 *                  dialog is made on the GUI thread and shown with open() (no
 *                  nested event loop); on the GUI thread itself with exec().
 *
 * Once the application quits (OruGui_SetQuitting, done by the application
 * on QCoreApplication::aboutToQuit), Invoke and Ask return at once with their
 * failure results, and callers already waiting are released, so no worker
 * hangs at exit. Code that the GUI thread waits for never calls Invoke or
 * Ask, and no lock is held across them.
 *
 * Results: OruGui_Invoke 1 when the function ran, -1 when it did not (no
 * application, or quitting). OruGui_Ask the dialog's answer (below), or the
 * refusal given by the caller at the time-out, when quitting or without an
 * application.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "utils/attributes.h"

class QDialog;
class QObject;

/* The dynamic property through which a dialog states its answer; when a
 * dialog sets it (an int) before it finishes, OruGui_Ask returns it instead
 * of the QDialog result code. */
#define ORU_GUI_RESULT_PROPERTY "oruResult"

/* TRUE on the thread of the application object (false without one). */
bool OruGui_IsGuiThread();

/* Queues fn on the GUI thread. Without an application fn is dropped. */
void OruGui_Post(std::function<void()> fn);

/* Queues fn on the thread of context (an object of the GUI thread); fn is
 * dropped, never run, when context is deleted first or is NULL. */
void OruGui_PostTo(QObject* context, std::function<void()> fn);

/* Runs fn on the GUI thread and waits until it has run. */
ORU_MUST_CHECK int OruGui_Invoke(std::function<void()> fn);

/* makeDialog runs on the GUI thread and returns a new dialog (the helper
 * owns it and deletes it afterwards) or NULL (refusal returned). The answer
 * is the dialog's ORU_GUI_RESULT_PROPERTY when set, else its result code.
 * timeoutMs 0 waits without a time-out; otherwise the dialog is closed at
 * the time-out and refusal returned. */
ORU_MUST_CHECK int OruGui_Ask(std::function<QDialog*()> makeDialog, uint32_t timeoutMs,
                              int refusal);

/* Marks the application as quitting (or, with false, as running again, for
 * tests that make a new application) and releases every waiting caller. */
void OruGui_SetQuitting(bool quitting);
bool OruGui_IsQuitting();
