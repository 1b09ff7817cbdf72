/*
 * Translates error codes into a readable message and an HTTP status, both taken from one constant
 * table. EnumerationToString() and ConvertErrorCodeToHttpStatus() share the lookup in
 * FindErrorCode(), so a code's text and status come from the same row. Each of them has its own
 * fallback for a code without a row, and neither throws. Nothing is written after initialisation,
 * so the lookups need no lock.
 */
#include "Enumerations.h"

namespace Tolvane
{
  namespace
  {
    // The rows are initialised by position, so the order of these fields must match the order of
    // the values in the table. A row that left out its last values would still compile, with those
    // fields set to zero: a missing message would then be handed to callers as a null pointer.
    struct ErrorCodeEntry
    {
      // The search key. It should occur in one row only, because the search stops at the first
      // match and a second row with the same code would never be used. The rows need not be
      // sorted, and the position of a row has no meaning.
      ErrorCode code;
      // Chosen per code, and not always the one that the message suggests. Missing items, files,
      // resources and tags give 404, but attaching an instance to an inexistent resource gives
      // 400, since there the request's content is at fault. A timeout gives 500, while an
      // unavailable database and a failed serialization give 503, which tells an HTTP client that
      // a later attempt may succeed. A bad revision and a duplicate resource both give 409.
      // Changing a status here changes what clients see for each place that raises the code.
      HttpStatus httpStatus;
      // A string literal, so it lives as long as the program and can be returned without a copy.
      // It is fixed text: details such as a file name or an identifier have no place in it and
      // must be reported by other means.
      const char* message;
    };

    // One row per general code; a code outside the table is answered with 500
    // clang-format off
    const ErrorCodeEntry ERROR_CODES[] = {
      { ErrorCode_InternalError,                      HttpStatus_500_InternalServerError,          "Internal error" },
      { ErrorCode_Success,                            HttpStatus_200_Ok,                           "Success" },
      { ErrorCode_PluginEngine,                       HttpStatus_500_InternalServerError,          "Error encountered within the plugin engine" },
      { ErrorCode_NotImplemented,                     HttpStatus_500_InternalServerError,          "Not implemented yet" },
      { ErrorCode_ParameterOutOfRange,                HttpStatus_400_BadRequest,                   "Parameter out of range" },
      { ErrorCode_OutOfMemory,                        HttpStatus_500_InternalServerError,          "The server hosting Tolvane is running out of memory" },
      { ErrorCode_BadParameterType,                   HttpStatus_400_BadRequest,                   "Bad type for a parameter" },
      { ErrorCode_BadSequenceOfCalls,                 HttpStatus_500_InternalServerError,          "Bad sequence of calls" },
      { ErrorCode_InexistentItem,                     HttpStatus_404_NotFound,                     "Accessing an inexistent item" },
      { ErrorCode_BadRequest,                         HttpStatus_400_BadRequest,                   "Bad request" },
      { ErrorCode_NetworkProtocol,                    HttpStatus_500_InternalServerError,          "Error in the network protocol" },
      { ErrorCode_SystemCommand,                      HttpStatus_500_InternalServerError,          "Error while calling a system command" },
      { ErrorCode_DatabaseEngine,                     HttpStatus_500_InternalServerError,          "Error with the database engine" },
      { ErrorCode_BadlyFormattedUri,                  HttpStatus_400_BadRequest,                   "Badly formatted URI" },
      { ErrorCode_InexistentFile,                     HttpStatus_404_NotFound,                     "Inexistent file" },
      { ErrorCode_CannotWriteFile,                    HttpStatus_500_InternalServerError,          "Cannot write to file" },
      { ErrorCode_BadFileFormat,                      HttpStatus_400_BadRequest,                   "Bad file format" },
      { ErrorCode_Timeout,                            HttpStatus_500_InternalServerError,          "Timeout" },
      { ErrorCode_UnknownResource,                    HttpStatus_404_NotFound,                     "Unknown resource" },
      { ErrorCode_IncompatibleDatabaseVersion,        HttpStatus_500_InternalServerError,          "Incompatible version of the database" },
      { ErrorCode_FileStorageFull,                    HttpStatus_500_InternalServerError,          "The file storage is full" },
      { ErrorCode_CorruptedFile,                      HttpStatus_500_InternalServerError,          "Corrupted file (e.g. inconsistent MD5 hash)" },
      { ErrorCode_InexistentTag,                      HttpStatus_404_NotFound,                     "Inexistent tag" },
      { ErrorCode_ReadOnly,                           HttpStatus_500_InternalServerError,          "Cannot modify a read-only data structure" },
      { ErrorCode_IncompatibleImageFormat,            HttpStatus_500_InternalServerError,          "Incompatible format of the images" },
      { ErrorCode_IncompatibleImageSize,              HttpStatus_500_InternalServerError,          "Incompatible size of the images" },
      { ErrorCode_SharedLibrary,                      HttpStatus_500_InternalServerError,          "Error while using a shared library (plugin)" },
      { ErrorCode_UnknownPluginService,               HttpStatus_500_InternalServerError,          "Plugin invoking an unknown service" },
      { ErrorCode_UnknownDicomTag,                    HttpStatus_500_InternalServerError,          "Unknown DICOM tag" },
      { ErrorCode_CannotParseJson,                    HttpStatus_400_BadRequest,                   "Cannot parse a JSON document" },
      { ErrorCode_BadCredentials,                     HttpStatus_401_Unauthorized,                 "Bad credentials were provided to an HTTP request" },
      { ErrorCode_BadFontFile,                        HttpStatus_500_InternalServerError,          "Badly formatted font file" },
      { ErrorCode_DatabasePluginInterface,            HttpStatus_500_InternalServerError,          "The plugin implementing a custom database back-end does not fulfill the proper interface" },
      { ErrorCode_StorageAreaPlugin,                  HttpStatus_500_InternalServerError,          "Error in the plugin implementing a custom storage area" },
      { ErrorCode_EmptyRequest,                       HttpStatus_500_InternalServerError,          "The request is empty" },
      { ErrorCode_NoAcceptableResponse,               HttpStatus_406_NotAcceptable,                "Cannot send a response which is acceptable according to the Accept HTTP header" },
      { ErrorCode_NullPointer,                        HttpStatus_500_InternalServerError,          "Cannot handle a NULL pointer" },
      { ErrorCode_DatabaseUnavailable,                HttpStatus_503_ServiceUnavailable,           "The database is currently not available (probably a transient situation)" },
      { ErrorCode_JobCanceled,                        HttpStatus_500_InternalServerError,          "This job was canceled" },
      { ErrorCode_GeometryError,                      HttpStatus_500_InternalServerError,          "Geometry error encountered in Velquor" },
      { ErrorCode_SslInitialization,                  HttpStatus_500_InternalServerError,          "Cannot initialize SSL encryption, check out your certificates" },
      { ErrorCode_RemovedFunction,                    HttpStatus_500_InternalServerError,          "Calling a function that has been removed from the Tolvane Framework" },
      { ErrorCode_BadRange,                           HttpStatus_416_RequestedRangeNotSatisfiable, "Incorrect range request" },
      { ErrorCode_DatabaseCannotSerialize,            HttpStatus_503_ServiceUnavailable,           "Database could not serialize access due to concurrent update, the transaction should be retried" },
      { ErrorCode_BadRevision,                        HttpStatus_409_Conflict,                     "A bad revision number was provided, which might indicate conflict between multiple writers" },
      { ErrorCode_MainDicomTagDefinedTwice,           HttpStatus_500_InternalServerError,          "A main DICOM Tag has been defined multiple times for the same resource level" },
      { ErrorCode_ForbiddenAccess,                    HttpStatus_403_Forbidden,                    "Access to a resource is forbidden" },
      { ErrorCode_DuplicateResource,                  HttpStatus_409_Conflict,                     "Duplicate resource" },
      { ErrorCode_SQLiteDatabaseNotOpened,            HttpStatus_500_InternalServerError,          "SQLite: The database is not opened" },
      { ErrorCode_SQLiteConnectionAlreadyOpen,        HttpStatus_500_InternalServerError,          "SQLite: Connection is already open" },
      { ErrorCode_SQLiteCannotOpenDatabase,           HttpStatus_500_InternalServerError,          "SQLite: Unable to open the database" },
      { ErrorCode_SQLiteCachedStatementInUse,         HttpStatus_500_InternalServerError,          "SQLite: This cached statement is already being referred to" },
      { ErrorCode_SQLiteCannotExecute,                HttpStatus_500_InternalServerError,          "SQLite: Cannot execute a command" },
      { ErrorCode_SQLiteRollbackWithoutTransaction,   HttpStatus_500_InternalServerError,          "SQLite: Rolling back a nonexistent transaction (have you called Begin()?)" },
      { ErrorCode_SQLiteCommitWithoutTransaction,     HttpStatus_500_InternalServerError,          "SQLite: Committing a nonexistent transaction" },
      { ErrorCode_SQLiteCannotRegisterFunction,       HttpStatus_500_InternalServerError,          "SQLite: Unable to register a function" },
      { ErrorCode_SQLiteCannotFlush,                  HttpStatus_500_InternalServerError,          "SQLite: Unable to flush the database" },
      { ErrorCode_SQLiteCannotRunStatement,           HttpStatus_500_InternalServerError,          "SQLite: Cannot run a cached statement" },
      { ErrorCode_SQLiteCannotStepStatement,          HttpStatus_500_InternalServerError,          "SQLite: Cannot step over a cached statement" },
      { ErrorCode_SQLiteBindOutOfRange,               HttpStatus_500_InternalServerError,          "SQLite: Bing a value while out of range (serious error)" },
      { ErrorCode_SQLiteCannotPrepareStatement,       HttpStatus_500_InternalServerError,          "SQLite: Cannot prepare a cached statement" },
      { ErrorCode_SQLiteTransactionBegunTwice,        HttpStatus_500_InternalServerError,          "SQLite: Beginning the same transaction twice" },
      { ErrorCode_SQLiteCommitFailed,                 HttpStatus_500_InternalServerError,          "SQLite: Failure when committing the transaction" },
      { ErrorCode_SQLiteCannotStartTransaction,       HttpStatus_500_InternalServerError,          "SQLite: Cannot start a transaction" },
      { ErrorCode_DirectoryOccupiedByFile,            HttpStatus_500_InternalServerError,          "The directory to be created is already occupied by a regular file" },
      { ErrorCode_FileStorageCannotCreate,            HttpStatus_500_InternalServerError,          "Unable to create a subdirectory or a file in the file storage" },
      { ErrorCode_NotADirectory,                      HttpStatus_500_InternalServerError,          "The specified path does not point to a directory" },
      { ErrorCode_HttpPortInUse,                      HttpStatus_500_InternalServerError,          "The TCP port of the HTTP server is privileged or already in use" },
      { ErrorCode_DicomPortInUse,                     HttpStatus_500_InternalServerError,          "The TCP port of the DICOM server is privileged or already in use" },
      { ErrorCode_HttpStatusNotAllowedInRest,         HttpStatus_500_InternalServerError,          "This HTTP status is not allowed in a REST API" },
      { ErrorCode_NotARegularFile,                    HttpStatus_500_InternalServerError,          "The specified path does not point to a regular file" },
      { ErrorCode_PathToExecutableUnavailable,        HttpStatus_500_InternalServerError,          "Unable to get the path to the executable" },
      { ErrorCode_CannotCreateDirectory,              HttpStatus_500_InternalServerError,          "Cannot create a directory" },
      { ErrorCode_BadApplicationEntityTitle,          HttpStatus_500_InternalServerError,          "An application entity title (AET) cannot be empty or be longer than 16 characters" },
      { ErrorCode_NoCFindHandlerFactory,              HttpStatus_500_InternalServerError,          "No request handler factory for DICOM C-FIND SCP" },
      { ErrorCode_NoCMoveHandlerFactory,              HttpStatus_500_InternalServerError,          "No request handler factory for DICOM C-MOVE SCP" },
      { ErrorCode_NoCStoreHandlerFactory,             HttpStatus_500_InternalServerError,          "No request handler factory for DICOM C-STORE SCP" },
      { ErrorCode_NoApplicationEntityFilter,          HttpStatus_500_InternalServerError,          "No application entity filter" },
      { ErrorCode_SopClassOrInstanceNotFound,         HttpStatus_500_InternalServerError,          "DicomUserConnection: Unable to find the SOP class and instance" },
      { ErrorCode_NoAcceptablePresentationContext,    HttpStatus_500_InternalServerError,          "DicomUserConnection: No acceptable presentation context for modality" },
      { ErrorCode_RemoteCFindUnsupported,             HttpStatus_500_InternalServerError,          "DicomUserConnection: The C-FIND command is not supported by the remote SCP" },
      { ErrorCode_RemoteCMoveUnsupported,             HttpStatus_500_InternalServerError,          "DicomUserConnection: The C-MOVE command is not supported by the remote SCP" },
      { ErrorCode_CannotStoreInstance,                HttpStatus_500_InternalServerError,          "Cannot store an instance" },
      { ErrorCode_OnlyStringValuesInNewInstance,      HttpStatus_400_BadRequest,                   "Only string values are supported when creating DICOM instances" },
      { ErrorCode_OverrideInheritedValue,             HttpStatus_400_BadRequest,                   "Trying to override a value inherited from a parent module" },
      { ErrorCode_UseContentForImage,                 HttpStatus_400_BadRequest,                   "Use \"Content\" to inject an image into a new DICOM instance" },
      { ErrorCode_MissingInstancePayload,             HttpStatus_400_BadRequest,                   "No payload is present for one instance in the series" },
      { ErrorCode_PayloadNotDataUri,                  HttpStatus_400_BadRequest,                   "The payload of the DICOM instance must be specified according to Data URI scheme" },
      { ErrorCode_AttachToInexistentResource,         HttpStatus_400_BadRequest,                   "Trying to attach a new DICOM instance to an inexistent resource" },
      { ErrorCode_AttachToInstance,                   HttpStatus_400_BadRequest,                   "Trying to attach a new DICOM instance to an instance (must be a series, study or patient)" },
      { ErrorCode_ParentEncodingUnavailable,          HttpStatus_500_InternalServerError,          "Unable to get the encoding of the parent resource" },
      { ErrorCode_UnknownModality,                    HttpStatus_500_InternalServerError,          "Unknown modality" },
      { ErrorCode_BadFilterOrdering,                  HttpStatus_500_InternalServerError,          "Bad ordering of filters in a job" },
      { ErrorCode_JsonToLuaTable,                     HttpStatus_500_InternalServerError,          "Cannot convert the given JSON object to a Lua table" },
      { ErrorCode_CannotCreateLuaContext,             HttpStatus_500_InternalServerError,          "Cannot create the Lua context" },
      { ErrorCode_CannotExecuteLua,                   HttpStatus_500_InternalServerError,          "Cannot execute a Lua command" },
      { ErrorCode_LuaArgumentsAfterExecution,         HttpStatus_500_InternalServerError,          "Arguments cannot be pushed after the Lua function is executed" },
      { ErrorCode_LuaBadOutputCount,                  HttpStatus_500_InternalServerError,          "The Lua function does not give the expected number of outputs" },
      { ErrorCode_LuaNotPredicate,                    HttpStatus_500_InternalServerError,          "The Lua function is not a predicate (only true/false outputs allowed)" },
      { ErrorCode_LuaNoStringReturned,                HttpStatus_500_InternalServerError,          "The Lua function does not return a string" },
      { ErrorCode_StorageAreaAlreadyRegistered,       HttpStatus_500_InternalServerError,          "Another plugin has already registered a custom storage area" },
      { ErrorCode_DatabaseBackendAlreadyRegistered,   HttpStatus_500_InternalServerError,          "Another plugin has already registered a custom database back-end" },
      { ErrorCode_DatabaseCalledDuringInitialization, HttpStatus_500_InternalServerError,          "Plugin trying to call the database during its initialization" },
      { ErrorCode_BuiltWithoutSsl,                    HttpStatus_500_InternalServerError,          "Tolvane has been built without SSL support" },
      { ErrorCode_CannotOrderSlices,                  HttpStatus_500_InternalServerError,          "Unable to order the slices of the series" },
      { ErrorCode_NoModalityCFindHandlerFactory,      HttpStatus_500_InternalServerError,          "No request handler factory for DICOM C-Find Modality SCP" },
      { ErrorCode_TagAlreadyExists,                   HttpStatus_500_InternalServerError,          "Cannot override the value of a tag that already exists" },
      { ErrorCode_NoStorageCommitmentHandlerFactory,  HttpStatus_500_InternalServerError,          "No request handler factory for DICOM N-ACTION SCP (storage commitment)" },
      { ErrorCode_NoCGetHandlerFactory,               HttpStatus_500_InternalServerError,          "No request handler factory for DICOM C-GET SCP" },
      { ErrorCode_UnsupportedMediaType,               HttpStatus_415_UnsupportedMediaType,         "Unsupported media type" }
    };
    // clang-format on

    const ErrorCodeEntry* FindErrorCode(ErrorCode code)
    {
      // A linear search over a little more than a hundred rows, run once per translation. Both
      // public functions start here, so a new code needs just one new row to get its message and
      // its status.
      for (const ErrorCodeEntry& entry : ERROR_CODES)
      {
        if (entry.code == code)
        {
          // The address of an element of a static array, not of a copy: the loop variable is a
          // reference. Were it a value, this pointer would dangle as soon as the function
          // returned.
          return &entry;
        }
      }
      // Tells callers that the code has no row. They must test for it before reading a field, and
      // choose their own fallback.
      return nullptr;
    }
  }


  // Never returns null for a code outside the table, so the result can be put into a log line or
  // an answer directly. The caller must not free it. The text does not contain the number of the
  // code, so two unknown codes cannot be told apart by it.
  const char* EnumerationToString(ErrorCode code)
  {
    const ErrorCodeEntry* entry = FindErrorCode(code);
    // The table comes before the range test, so a row would win even for a code in the plug-in
    // range. For example, ErrorCode_BadRange finds its row and gives "Incorrect range request"
    // without its number being compared with ERROR_CODE_FIRST_PLUGIN.
    if (entry != nullptr)
    {
      return entry->message;
    }
    else if (code >= ERROR_CODE_FIRST_PLUGIN)
    {
      // The range is open upwards: the first plug-in code itself and everything above it end here
      // unless they have a row. The text is general because the table knows nothing about the
      // errors a plug-in defines for itself.
      return "Error encountered within some plugin";
    }
    else
    {
      // Left for numbers below the plug-in range that have no row, for example a general code
      // added to the enumeration but not to the table. Seeing this text for a named code is a sign
      // that its row is missing.
      return "Unknown error code";
    }
  }


  // Gives the status by the code alone, so the same error is answered alike wherever it was
  // raised. ErrorCode_Success has a row too and gives 200, so a caller need not treat it apart.
  HttpStatus ConvertErrorCodeToHttpStatus(ErrorCode code)
  {
    const ErrorCodeEntry* entry = FindErrorCode(code);
    // Unlike the message, the status does not distinguish a plug-in's code from an unknown one:
    // both give 500. That is also the status of ErrorCode_InternalError, so a client can tell
    // these cases apart only by the text. A plug-in code that should be answered otherwise, with
    // 404 for example, would need a row of its own.
    return (entry == nullptr ? HttpStatus_500_InternalServerError : entry->httpStatus);
  }
}
