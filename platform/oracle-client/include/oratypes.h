/* Basic scalar types of the Oracle Call Interface.
 *
 * The names and widths are those of the public OCI reference, so that code
 * written against a real client builds against this library unchanged.
 */
#ifndef ORATYPES_H
#define ORATYPES_H

#include <stddef.h>

#ifndef CONST
#define CONST const
#endif

typedef unsigned char ub1;
typedef signed char sb1;
typedef unsigned short ub2;
typedef signed short sb2;
typedef unsigned int ub4;
typedef signed int sb4;
typedef unsigned long long oraub8;
typedef signed long long orasb8;
typedef oraub8 ub8;
typedef orasb8 sb8;

typedef unsigned char text;
typedef text OraText;

typedef int eword;
typedef unsigned int uword;
typedef signed int sword;

typedef void dvoid;
typedef int boolean;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define UB1MAXVAL ((ub1)0xff)
#define UB2MAXVAL ((ub2)0xffff)
#define UB4MAXVAL ((ub4)0xffffffff)
#define SB2MAXVAL ((sb2)32767)
#define SB4MAXVAL ((sb4)2147483647)

#endif /* ORATYPES_H */
