/*
 * The message box of the front end: one call with a numeric type and a
 * numeric answer, from any thread. The type's bits 0-3 choose the buttons,
 * bits 4-7 the icon, bits 8-11 the default button, bit 14 adds Help; the
 * answer is the code of the clicked button.
 *
 * OruMessageWindow_Describe is the pure part (which buttons, which icon,
 * which default), tested without a display; the box itself is a thin
 * QMessageBox, window-modal over a parent or application-modal without one.
 * From a worker thread the box goes through OruGui_Ask and the worker waits
 * for the answer; on the GUI thread it runs with exec().
 *
 * Results of OruMessageWindow_MessageBox: 1 OK, 2 Cancel, 3 Abort, 4 Retry,
 * 5 Ignore, 6 Yes, 7 No, 9 Help, 10 Try Again, 11 Continue; -1 when the box
 * could not be made (no application, or the application is quitting).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/attributes.h"

class QWidget;

#define ORU_MB_OK 1
#define ORU_MB_CANCEL 2
#define ORU_MB_ABORT 3
#define ORU_MB_RETRY 4
#define ORU_MB_IGNORE 5
#define ORU_MB_YES 6
#define ORU_MB_NO 7
#define ORU_MB_HELP 9
#define ORU_MB_TRYAGAIN 10
#define ORU_MB_CONTINUE 11

/* Bit 14 of the type: a Help button after the others. */
#define ORU_MB_TYPE_HELP 0x4000u

enum class OruMessageIcon
{
    Error,
    Question,
    Warning,
    Info,
};

struct OruMessageButton
{
    const char* key; /* i18n key of its title ("btnOK") */
    int result;      /* the code it returns */
};

struct OruMessageDescription
{
    std::vector<OruMessageButton> buttons; /* left to right */
    OruMessageIcon icon;
    size_t defaultIndex; /* the button that Return presses */
};

/* What a box of this type shows. */
OruMessageDescription OruMessageWindow_Describe(uint32_t type);

/* Shows the box and waits for the answer; any thread. parent may be NULL;
 * caption NULL shows no informative text, "" an empty one. */
ORU_MUST_CHECK int OruMessageWindow_MessageBox(QWidget* parent, const char* text,
                                               const char* caption, uint32_t type);

/* Shows the box without waiting; the answer is dropped. Any thread: from a
 * worker the box is queued on the GUI thread. While a modal window is up
 * (a dialog the user has open, or another such box) the box waits and
 * comes once none is. */
void OruMessageWindow_MessageBoxAsync(QWidget* parent, const char* text, const char* caption,
                                      uint32_t type);
