// LibTomCrypt with LibTomMath as its arithmetic: LTM_DESC must be defined before
// the header so that ltm_desc is declared. Only the crypto sources include this.
#pragma once

#ifndef LTM_DESC
#define LTM_DESC
#endif
#include <tomcrypt.h>
