/* The entry points of an external module: a shared library ("<name>.so") in
 * the configuration folder that extends the engine with external routines,
 * a text filter, a word generator or a migrator. A module exports these
 * functions with C linkage under exactly these names; the engine finds them
 * with dlsym and calls them with the platform's C calling convention.
 *
 * Every entry point returns a one-byte Boolean: non-zero is success. On
 * failure the engine asks GetVXLModuleErrorMsg for the module's own text.
 *
 * Handles: OpenVXLModule stores a pointer-sized handle of the module's own
 * making; every later call passes it back. The engine never reads through it.
 *
 * Texts handed to the module are zero-terminated 8-bit strings; where a
 * length travels beside one (Text, TextLength) the length counts.
 *
 * Buffer, Size (the two-call protocol): the engine first calls with a null
 * Buffer and *Size == 0; the module stores the size in bytes of what it has
 * to deliver. The engine then calls again with a buffer of *Size bytes; the
 * module writes at most *Size bytes (no terminator is needed) and stores the
 * number it wrote. Name lists are comma-separated; parameter lists are the
 * engine's parameter stream form.
 *
 * This header is shared by the engine and by modules; it needs only C.
 */
#ifndef VXL_MODEL_VXLMODULEAPI_H
#define VXL_MODEL_VXLMODULEAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t TVXLModuleHandle;
typedef uint8_t TVXLModuleBool;

/* Kinds: 100 external routines, 200 text filter, 300 word generator,
 * 400 migrator. The engine probes 100, 200, 300, 400 in that order and takes
 * the first kind the module accepts. */
typedef TVXLModuleBool (*TValidateVXLModule)(int32_t Kind);
typedef TVXLModuleBool (*TOpenVXLModule)(TVXLModuleHandle* Handle);
typedef TVXLModuleBool (*TGetVXLModuleErrorMsg)(TVXLModuleHandle Handle, char* Buffer, int32_t* Size);
typedef TVXLModuleBool (*TCloseVXLModule)(TVXLModuleHandle Handle);

/* External routines (100). */
typedef TVXLModuleBool (*TCallVXLRoutine)(TVXLModuleHandle Handle, const char* RoutineName, const void* Params,
                                          int32_t ParamsSize);
typedef TVXLModuleBool (*TGetVXLOutputParams)(TVXLModuleHandle Handle, void* Buffer, int32_t* Size);

/* Text filter (200). */
typedef TVXLModuleBool (*TCallVXLTextFilter)(TVXLModuleHandle Handle, const char* FilterType, const char* Text,
                                             int32_t TextLength);
typedef TVXLModuleBool (*TGetVXLOutputText)(TVXLModuleHandle Handle, char* Buffer, int32_t* Size);

/* Word generator (300): writes the next word from *Position (1-based) into
 * WordBuffer (WordBufferSize bytes), its length into *WordLength and
 * advances *Position; an empty word ends the text. */
typedef TVXLModuleBool (*TCallVXLWordGenerator)(TVXLModuleHandle Handle, int32_t Collation, const char* Text,
                                                int32_t TextLength, char* WordBuffer, int32_t WordBufferSize,
                                                int32_t* WordLength, int32_t* Position, TVXLModuleBool AllowWildcards);

/* Migrator (400). */
typedef TVXLModuleBool (*TGetVXLParams)(TVXLModuleHandle Handle, void* Buffer, int32_t* Size);
typedef TVXLModuleBool (*TSetVXLParams)(TVXLModuleHandle Handle, const void* Params, int32_t ParamsSize);
/* GetVXLTableNames, GetVXLViewNames, GetVXLFunctionNames, GetVXLProcedureNames */
typedef TVXLModuleBool (*TGetVXLNames)(TVXLModuleHandle Handle, char* Buffer, int32_t* Size);
/* GetVXLIndexNames, GetVXLTriggerNames */
typedef TVXLModuleBool (*TGetVXLTableItemNames)(TVXLModuleHandle Handle, const char* TableName, char* Buffer,
                                                int32_t* Size);
/* GetVXLCreateTableStatement, GetVXLCreateViewStatement,
 * GetVXLCreateFunctionStatement, GetVXLCreateProcedureStatement,
 * GetVXLInsertStatement (Name is the table: the next INSERT of that table) */
typedef TVXLModuleBool (*TGetVXLStatement)(TVXLModuleHandle Handle, const char* Name, char* Buffer, int32_t* Size);
/* GetVXLCreateIndexStatement, GetVXLCreateTriggerStatement */
typedef TVXLModuleBool (*TGetVXLTableItemStatement)(TVXLModuleHandle Handle, const char* TableName, const char* Name,
                                                    char* Buffer, int32_t* Size);
typedef TVXLModuleBool (*TGetVXLRowsToInsert)(TVXLModuleHandle Handle, const char* TableName, int32_t* RowCount);

#ifdef __cplusplus
}
#endif

#endif /* VXL_MODEL_VXLMODULEAPI_H */
