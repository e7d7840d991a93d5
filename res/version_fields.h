/* Defaults of the version block's texts: every field that neither the stamp
 * file nor the branding file defined is empty. Only #define lines (windres). */
#ifndef CASINO_RES_VERSION_FIELDS_H_
#define CASINO_RES_VERSION_FIELDS_H_

#ifndef CASINO_COMPANY_NAME
#define CASINO_COMPANY_NAME ""
#endif
#ifndef CASINO_PRODUCT_NAME
#define CASINO_PRODUCT_NAME ""
#endif
#ifndef CASINO_FILE_DESCRIPTION
#define CASINO_FILE_DESCRIPTION ""
#endif
#ifndef CASINO_LEGAL_COPYRIGHT
#define CASINO_LEGAL_COPYRIGHT ""
#endif

/* Download identification: who the copy of the installer was made for. */
#ifndef CASINO_DOWNLOAD_NAME
#define CASINO_DOWNLOAD_NAME ""
#endif
#ifndef CASINO_DOWNLOAD_EMAIL
#define CASINO_DOWNLOAD_EMAIL ""
#endif
#ifndef CASINO_DOWNLOAD_ID
#define CASINO_DOWNLOAD_ID ""
#endif
#ifndef CASINO_DOWNLOAD_AFFILIATE_ID
#define CASINO_DOWNLOAD_AFFILIATE_ID ""
#endif

/* Operator-defined name/value pairs 01 to 10; a pair with an empty name or
 * value is not recorded. */
#ifndef CASINO_CUSTOM_NAME_01
#define CASINO_CUSTOM_NAME_01 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_01
#define CASINO_CUSTOM_VALUE_01 ""
#endif
#ifndef CASINO_CUSTOM_NAME_02
#define CASINO_CUSTOM_NAME_02 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_02
#define CASINO_CUSTOM_VALUE_02 ""
#endif
#ifndef CASINO_CUSTOM_NAME_03
#define CASINO_CUSTOM_NAME_03 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_03
#define CASINO_CUSTOM_VALUE_03 ""
#endif
#ifndef CASINO_CUSTOM_NAME_04
#define CASINO_CUSTOM_NAME_04 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_04
#define CASINO_CUSTOM_VALUE_04 ""
#endif
#ifndef CASINO_CUSTOM_NAME_05
#define CASINO_CUSTOM_NAME_05 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_05
#define CASINO_CUSTOM_VALUE_05 ""
#endif
#ifndef CASINO_CUSTOM_NAME_06
#define CASINO_CUSTOM_NAME_06 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_06
#define CASINO_CUSTOM_VALUE_06 ""
#endif
#ifndef CASINO_CUSTOM_NAME_07
#define CASINO_CUSTOM_NAME_07 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_07
#define CASINO_CUSTOM_VALUE_07 ""
#endif
#ifndef CASINO_CUSTOM_NAME_08
#define CASINO_CUSTOM_NAME_08 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_08
#define CASINO_CUSTOM_VALUE_08 ""
#endif
#ifndef CASINO_CUSTOM_NAME_09
#define CASINO_CUSTOM_NAME_09 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_09
#define CASINO_CUSTOM_VALUE_09 ""
#endif
#ifndef CASINO_CUSTOM_NAME_10
#define CASINO_CUSTOM_NAME_10 ""
#endif
#ifndef CASINO_CUSTOM_VALUE_10
#define CASINO_CUSTOM_VALUE_10 ""
#endif

#endif /* CASINO_RES_VERSION_FIELDS_H_ */
