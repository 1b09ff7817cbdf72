/*
 * The interface between the Tolvane server (the host) and a plug-in.
 *
 * Plain C, self-contained, fixed-width types. The host hands the plug-in one
 * context record; every call of the plug-in into the host goes through its
 * numbered services. Records and service numbers only ever grow at the end.
 */

/* A C header whose columns line up as C headers do. */
/* clang-format off */
#ifndef TOLVANE_C_PLUGIN_H
#define TOLVANE_C_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _TolvanePluginContext
{
  void*        hostPrivate;   /* opaque to the plug-in */
  const char*  hostVersion;   /* "mainline", or "major.minor.revision" */
  void       (*freeBuffer) (void* buffer);
  int32_t    (*invokeService) (struct _TolvanePluginContext* context,
                               int32_t service,
                               const void* parameters);
} TolvanePluginContext;

typedef struct
{
  void*     data;
  uint64_t  size;
} TolvanePluginMemoryBuffer64;

/* Kind of an attachment; passed through unchanged. */
typedef int32_t TolvanePluginContentType;

/* 0 on success, else the number of an error code of the framework. */
typedef int32_t TolvanePluginErrorCode;

typedef enum
{
  HostService_LogInfo = 1,
  HostService_LogWarning = 2,
  HostService_LogError = 3,
  HostService_SetPluginProperty = 7,
  HostService_GetConfiguration = 13,
  HostService_CreateMemoryBuffer64 = 40,
  HostService_RegisterStorageArea = 1002,
  HostService_RegisterStorageArea2 = 1016
} HostService;

typedef enum
{
  PluginProperty_Description = 1
} PluginProperty;

/* Services 1, 2 and 3 take the NUL-terminated message itself as parameter. */

typedef struct
{
  const char*  plugin;
  int32_t      property;
  const char*  value;
} HostParameters_SetPluginProperty;

typedef struct
{
  char**       result;    /* receives a text released with freeBuffer */
  const char*  argument;  /* always NULL */
} HostParameters_GetConfiguration;

typedef struct
{
  TolvanePluginMemoryBuffer64*  target;
  uint64_t                      size;
} HostParameters_CreateMemoryBuffer64;

typedef TolvanePluginErrorCode (*TolvanePluginStorageCreate) (
  const char* uuid, const void* content, int64_t size, TolvanePluginContentType type);

typedef TolvanePluginErrorCode (*TolvanePluginStorageRead) (
  void** content, int64_t* size, const char* uuid, TolvanePluginContentType type);

typedef TolvanePluginErrorCode (*TolvanePluginStorageReadWhole) (
  TolvanePluginMemoryBuffer64* target, const char* uuid, TolvanePluginContentType type);

typedef TolvanePluginErrorCode (*TolvanePluginStorageReadRange) (
  TolvanePluginMemoryBuffer64* target, const char* uuid, TolvanePluginContentType type,
  uint64_t rangeStart);

typedef TolvanePluginErrorCode (*TolvanePluginStorageRemove) (
  const char* uuid, TolvanePluginContentType type);

typedef void (*TolvanePluginFree) (void* buffer);

typedef struct
{
  TolvanePluginStorageCreate  create;
  TolvanePluginStorageRead    read;
  TolvanePluginStorageRemove  remove;
  TolvanePluginFree           free;
} HostParameters_RegisterStorageArea;

typedef struct
{
  TolvanePluginStorageCreate     create;
  TolvanePluginStorageReadWhole  readWhole;
  TolvanePluginStorageReadRange  readRange;  /* may be NULL */
  TolvanePluginStorageRemove     remove;
} HostParameters_RegisterStorageArea2;

/* The four entry points every plug-in exports. */
typedef int32_t     (*TolvanePluginInitializeFunction) (TolvanePluginContext* context);
typedef void        (*TolvanePluginFinalizeFunction) (void);
typedef const char* (*TolvanePluginGetNameFunction) (void);
typedef const char* (*TolvanePluginGetVersionFunction) (void);

#ifdef __cplusplus
}
#endif

#endif
/* clang-format on */
