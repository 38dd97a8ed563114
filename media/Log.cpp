/*
 * Defines the media logging category used by the media code's log calls.
 */
#include "Log.h"

Q_LOGGING_CATEGORY(lcMedia, "parlora.media")
