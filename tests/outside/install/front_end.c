/* A front end written in C: it includes Halvard.h, links the installed
 * library through pkg-config, and drives a few exports with its callback.
 * Exit status 0 when every answer came back as documented. */
#include <stdio.h>
#include <string.h>

#include <Halvard.h>

static char archiveName[64];
static int encryptedLength;

/* UTF-16 to ASCII, for the short texts of this test. */
static void Narrow(const WCHAR* text, char* out, size_t size) {
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i) out[i] = text[i] < 0x80 ? (char)text[i] : '?';
    out[i] = 0;
}

static DWORD Callback(DWORD command, void* data1, DWORD type1, void* data2, DWORD type2, void* data3,
                      DWORD type3, void* data4, DWORD type4, void* data5, DWORD type5) {
    (void)data2, (void)type2, (void)data3, (void)type3, (void)data4, (void)type4, (void)data5, (void)type5;
    switch (command) {
    case PXDCOMMAND_CB_GET_ARCHIVENAME:
        if (type1 == PXDTYPE_TEXT) Narrow((const WCHAR*)data1, archiveName, sizeof archiveName);
        break;
    case PXDCOMMAND_CB_ENCRYPTED_PASSWORD:
        if (type1 == PXDTYPE_TEXT) {
            char hex[256];
            Narrow((const WCHAR*)data1, hex, sizeof hex);
            encryptedLength = (int)strlen(hex);
        }
        break;
    default:
        break;
    }
    return 1;
}

int main(void) {
    PXS_ARCHIVE_INFO info;
    WIN32_FIND_DATAW find;
    if (sizeof info != 180 || sizeof find != 592) return 2;
    if (SetCB(&Callback) != 0) return 3;
    if (SetArchiveName(u"nightly") != 0 || GetArchiveName() != 0) return 4;
    if (strcmp(archiveName, "nightly") != 0) return 5;
    if (EncryptPassword(u"secret") != 0 || encryptedLength == 0) return 6;
    SetLastError(ERROR_FILE_NOT_FOUND);
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return 7;
    printf("archive name %s, encrypted password of %d hex digits\n", archiveName, encryptedLength);
    return 0;
}
