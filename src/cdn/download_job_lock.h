// DownloadJobLock: the one lock of the process that a CDN job's worker holds
// for the whole of its job. CDN jobs therefore run one at a time; the lock also
// guards VerifiedPackages::Verified() and what jobs write below the install
// folder (the patch folder, the "installed" folder).
//
// Taken by workers only, never by the user-interface thread.
#pragma once

#include "library/critical_section.h"

Library::CriticalSection& DownloadJobLock();
