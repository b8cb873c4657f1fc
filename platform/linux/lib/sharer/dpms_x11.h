/*
 * DPMS for the X11 back end's input road, apart from the rest because the
 * DPMS header brings X's BOOL, which clashes with WinPR's: this file and its
 * source include no WinPR header. Called under the input lock.
 */
#pragma once

#include <X11/Xlib.h>

/* Whether the server has DPMS and can use it. */
bool OruSystemEx_DpmsCapable(Display* display);

/* Switches the display on when DPMS has it in a power-saving level: 1 when
 * it was woken, 0 when it was on (or DPMS is off), -1 when waking failed. */
int OruSystemEx_DpmsWake(Display* display);
