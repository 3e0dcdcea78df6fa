// Small shared definitions of the linear algebra module (no code of its own).
#pragma once

#ifndef NULL
#define NULL 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
