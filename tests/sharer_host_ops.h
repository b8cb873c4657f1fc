/*
 * The system-host table of a sharing session as the application installs it
 * (platform/linux/app/system_host_ops.h). Tests install it with
 * OruSharer_SetSystemHostOps(&OruTestSharerHostOps()).
 */
#pragma once

#include "platform/linux/app/system_host_ops.h"

inline const OruSharerSystemHostOps& OruTestSharerHostOps() { return quor::app::SystemHostOps(); }
