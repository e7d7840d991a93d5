// The uninstaller, run when the command line ends in "-u".
#ifndef CASINO_APP_UNINSTALLER_H_
#define CASINO_APP_UNINSTALLER_H_

// Asks for confirmation (strings 50/51), reads the record, says what will stay
// (78/79/80), removes the install folder when this program created it, the
// shortcuts and the record, then reports completion (47). Without a record shows
// 48 and deletes nothing. Expects LoadInstallConfigTexts and ReadDownloadFields to
// have run; all message boxes go through the message-box seam.
void Uninstall();

#endif  // CASINO_APP_UNINSTALLER_H_
