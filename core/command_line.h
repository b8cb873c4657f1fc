/*
 * The application's command-line options, applied to a settings object. The
 * application calls this on its main thread at start-up (once when the
 * settings are created and again after the settings file is loaded, so that
 * arguments win over the file) and when a connection is started by URL with
 * an argument vector built from the URL.
 *
 * Options: auto, target-id, target-host, target-port, target-user,
 * target-pass, invitation, control-mode, quality-mode, authentication-type,
 * kiln-url, source-host, source-port, source-user, source-pass, lang, udp,
 * encryption, elevation, version, help (alias "?"), version-check,
 * disablewallpaper, disablefullwindowdrag, disablemenuanimation,
 * login-session. Each may be written with "-", "--" or no dash; a value is
 * the next argument (one beginning with "-" is not a value); booleans also
 * take the prefixes "enable-" and "disable-"; unknown arguments are ignored
 * when the options are applied, and refused at start-up
 * (OruCommandLine_CheckArguments).
 *
 * Passwords given here never reach a log line: the parser logs only option
 * names, and nothing here logs values.
 *
 * Results: OruSettings_ParseCommandLineArguments gives the platform parser's
 * status: 0 or above when the arguments were applied, negative when nothing
 * was.
 */
#pragma once

#include <cstdio>

#include "utils/attributes.h"
#include "core/settings.h"

/* Parses argv[1 .. argc - 1] and applies every option found, in the order
 * of the option table (not of the arguments), with "source-port" and then
 * "target-port" last so that a port option wins over the port of an
 * address. Writes follow the settings' writing rule.
 *
 * Returns the platform parser's status: 0 or above when the arguments were
 * parsed and applied; negative (a parse error such as a value option
 * without its value, or the status of "help" or "version") when nothing at
 * all was applied. "help" and "version" print nothing: callers may ignore
 * the status and start normally. -1 for a NULL settings.
 *
 * Thread: any, and parses may run at the same time: each call works on its
 * own copy of the option table. */
ORU_MUST_CHECK int OruSettings_ParseCommandLineArguments(OruSettings* settings, int argc,
                                                         char** argv);

/* Answers a command line that asks for help ("help", "?" or "-h" with any
 * sigil the parser takes) or for the version ("version" or "-v") before
 * anything else starts: writes the usage (every option with its value form
 * and help text, the advanced ones apart, and the subcommands) or
 * "quor-oru <version>" to out and returns 1; returns 0, writing nothing,
 * for any other command line (help wins over version).
 *
 * Thread: any. */
int OruCommandLine_PrintRequested(int argc, char** argv, FILE* out);

/* Refuses a command line the application cannot read before anything else
 * starts: an argument that is neither an option of the table (with its
 * value), nor a launch URL ("quor:..."), nor one of the GUI toolkit's own
 * window-system options, or a value option without its value. Writes
 * "quor-oru: ..." naming the argument, then the usage, to out and returns
 * 2 (the exit status of a usage error); returns 0, writing nothing, for a
 * command line that reads.
 *
 * Thread: the main thread, before logging is set up (it silences the
 * parser's own log while it parses). */
int OruCommandLine_CheckArguments(int argc, char** argv, FILE* out);
