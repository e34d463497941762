// Our stand-ins for the maker's user-access library, user-identification library and
// network user-name service. Rights come from the rights file "UserRights.ini" of the
// product folder (format: docs/user-rights.md); user names come from the operating system
// (the effective user's account), never from the environment.
#pragma once
#include "platform/foundation/CString.h"

// The rights file name inside the product folder.
#define USER_RIGHTS_FILE u"UserRights.ini"

// Where the user-access library looks for its rights file; set before PRMInit.
void PRMSetProductFolder(const CString& folder);

// Non-zero when user rights are in force: the rights file exists and does not switch
// them off. A rights file that exists but cannot be read counts as in force.
BOOL PRMInit();

// The rights mask of a user. Answers the mask's size in bytes (0: the user has no mask,
// or the file cannot be read); with a buffer (at least that size) it fills it and sets
// *length to the number of mask bytes.
WORD PRMGetUserMask(const CString& userName, BYTE* buffer, WORD* length);

// The current user's name: the effective user's account name (its number when it has none).
CString IDNGetUserName();

// The logged-on network user name; empty when there is none.
CString MprGetNetworkUserName();
