#include "Enumerations.h"

namespace Tolvane
{
  const char* EnumerationToString(ErrorCode code)
  {
    switch (code)
    {
      case ErrorCode_InternalError:
        return "Internal error";

      case ErrorCode_Success:
        return "Success";

      case ErrorCode_PluginEngine:
        return "Error encountered within the plugin engine";

      case ErrorCode_NotImplemented:
        return "Not implemented yet";

      case ErrorCode_ParameterOutOfRange:
        return "Parameter out of range";

      case ErrorCode_OutOfMemory:
        return "The server hosting Tolvane is running out of memory";

      case ErrorCode_BadParameterType:
        return "Bad type for a parameter";

      case ErrorCode_BadSequenceOfCalls:
        return "Bad sequence of calls";

      case ErrorCode_InexistentItem:
        return "Accessing an inexistent item";

      case ErrorCode_BadRequest:
        return "Bad request";

      case ErrorCode_NetworkProtocol:
        return "Error in the network protocol";

      case ErrorCode_SystemCommand:
        return "Error while calling a system command";

      case ErrorCode_DatabaseEngine:
        return "Error with the database engine";

      case ErrorCode_BadlyFormattedUri:
        return "Badly formatted URI";

      case ErrorCode_InexistentFile:
        return "Inexistent file";

      case ErrorCode_CannotWriteFile:
        return "Cannot write to file";

      case ErrorCode_BadFileFormat:
        return "Bad file format";

      case ErrorCode_Timeout:
        return "Timeout";

      case ErrorCode_UnknownResource:
        return "Unknown resource";

      case ErrorCode_IncompatibleDatabaseVersion:
        return "Incompatible version of the database";

      case ErrorCode_FileStorageFull:
        return "The file storage is full";

      case ErrorCode_CorruptedFile:
        return "Corrupted file (e.g. inconsistent MD5 hash)";

      case ErrorCode_InexistentTag:
        return "Inexistent tag";

      case ErrorCode_ReadOnly:
        return "Cannot modify a read-only data structure";

      case ErrorCode_IncompatibleImageFormat:
        return "Incompatible format of the images";

      case ErrorCode_IncompatibleImageSize:
        return "Incompatible size of the images";

      case ErrorCode_SharedLibrary:
        return "Error while using a shared library (plugin)";

      case ErrorCode_UnknownPluginService:
        return "Plugin invoking an unknown service";

      case ErrorCode_UnknownDicomTag:
        return "Unknown DICOM tag";

      case ErrorCode_CannotParseJson:
        return "Cannot parse a JSON document";

      case ErrorCode_BadCredentials:
        return "Bad credentials were provided to an HTTP request";

      case ErrorCode_BadFontFile:
        return "Badly formatted font file";

      case ErrorCode_DatabasePluginInterface:
        return "The plugin implementing a custom database back-end does not fulfill the proper interface";

      case ErrorCode_StorageAreaPlugin:
        return "Error in the plugin implementing a custom storage area";

      case ErrorCode_EmptyRequest:
        return "The request is empty";

      case ErrorCode_NoAcceptableResponse:
        return "Cannot send a response which is acceptable according to the Accept HTTP header";

      case ErrorCode_NullPointer:
        return "Cannot handle a NULL pointer";

      case ErrorCode_DatabaseUnavailable:
        return "The database is currently not available (probably a transient situation)";

      case ErrorCode_JobCanceled:
        return "This job was canceled";

      case ErrorCode_GeometryError:
        return "Geometry error encountered in Velquor";

      case ErrorCode_SslInitialization:
        return "Cannot initialize SSL encryption, check out your certificates";

      case ErrorCode_RemovedFunction:
        return "Calling a function that has been removed from the Tolvane Framework";

      case ErrorCode_BadRange:
        return "Incorrect range request";

      case ErrorCode_DatabaseCannotSerialize:
        return "Database could not serialize access due to concurrent update, the transaction should be retried";

      case ErrorCode_BadRevision:
        return "A bad revision number was provided, which might indicate conflict between multiple writers";

      case ErrorCode_MainDicomTagDefinedTwice:
        return "A main DICOM Tag has been defined multiple times for the same resource level";

      case ErrorCode_ForbiddenAccess:
        return "Access to a resource is forbidden";

      case ErrorCode_DuplicateResource:
        return "Duplicate resource";

      case ErrorCode_SQLiteDatabaseNotOpened:
        return "SQLite: The database is not opened";

      case ErrorCode_SQLiteConnectionAlreadyOpen:
        return "SQLite: Connection is already open";

      case ErrorCode_SQLiteCannotOpenDatabase:
        return "SQLite: Unable to open the database";

      case ErrorCode_SQLiteCachedStatementInUse:
        return "SQLite: This cached statement is already being referred to";

      case ErrorCode_SQLiteCannotExecute:
        return "SQLite: Cannot execute a command";

      case ErrorCode_SQLiteRollbackWithoutTransaction:
        return "SQLite: Rolling back a nonexistent transaction (have you called Begin()?)";

      case ErrorCode_SQLiteCommitWithoutTransaction:
        return "SQLite: Committing a nonexistent transaction";

      case ErrorCode_SQLiteCannotRegisterFunction:
        return "SQLite: Unable to register a function";

      case ErrorCode_SQLiteCannotFlush:
        return "SQLite: Unable to flush the database";

      case ErrorCode_SQLiteCannotRunStatement:
        return "SQLite: Cannot run a cached statement";

      case ErrorCode_SQLiteCannotStepStatement:
        return "SQLite: Cannot step over a cached statement";

      case ErrorCode_SQLiteBindOutOfRange:
        return "SQLite: Bing a value while out of range (serious error)";

      case ErrorCode_SQLiteCannotPrepareStatement:
        return "SQLite: Cannot prepare a cached statement";

      case ErrorCode_SQLiteTransactionBegunTwice:
        return "SQLite: Beginning the same transaction twice";

      case ErrorCode_SQLiteCommitFailed:
        return "SQLite: Failure when committing the transaction";

      case ErrorCode_SQLiteCannotStartTransaction:
        return "SQLite: Cannot start a transaction";

      case ErrorCode_DirectoryOccupiedByFile:
        return "The directory to be created is already occupied by a regular file";

      case ErrorCode_FileStorageCannotCreate:
        return "Unable to create a subdirectory or a file in the file storage";

      case ErrorCode_NotADirectory:
        return "The specified path does not point to a directory";

      case ErrorCode_HttpPortInUse:
        return "The TCP port of the HTTP server is privileged or already in use";

      case ErrorCode_DicomPortInUse:
        return "The TCP port of the DICOM server is privileged or already in use";

      case ErrorCode_HttpStatusNotAllowedInRest:
        return "This HTTP status is not allowed in a REST API";

      case ErrorCode_NotARegularFile:
        return "The specified path does not point to a regular file";

      case ErrorCode_PathToExecutableUnavailable:
        return "Unable to get the path to the executable";

      case ErrorCode_CannotCreateDirectory:
        return "Cannot create a directory";

      case ErrorCode_BadApplicationEntityTitle:
        return "An application entity title (AET) cannot be empty or be longer than 16 characters";

      case ErrorCode_NoCFindHandlerFactory:
        return "No request handler factory for DICOM C-FIND SCP";

      case ErrorCode_NoCMoveHandlerFactory:
        return "No request handler factory for DICOM C-MOVE SCP";

      case ErrorCode_NoCStoreHandlerFactory:
        return "No request handler factory for DICOM C-STORE SCP";

      case ErrorCode_NoApplicationEntityFilter:
        return "No application entity filter";

      case ErrorCode_SopClassOrInstanceNotFound:
        return "DicomUserConnection: Unable to find the SOP class and instance";

      case ErrorCode_NoAcceptablePresentationContext:
        return "DicomUserConnection: No acceptable presentation context for modality";

      case ErrorCode_RemoteCFindUnsupported:
        return "DicomUserConnection: The C-FIND command is not supported by the remote SCP";

      case ErrorCode_RemoteCMoveUnsupported:
        return "DicomUserConnection: The C-MOVE command is not supported by the remote SCP";

      case ErrorCode_CannotStoreInstance:
        return "Cannot store an instance";

      case ErrorCode_OnlyStringValuesInNewInstance:
        return "Only string values are supported when creating DICOM instances";

      case ErrorCode_OverrideInheritedValue:
        return "Trying to override a value inherited from a parent module";

      case ErrorCode_UseContentForImage:
        return "Use \"Content\" to inject an image into a new DICOM instance";

      case ErrorCode_MissingInstancePayload:
        return "No payload is present for one instance in the series";

      case ErrorCode_PayloadNotDataUri:
        return "The payload of the DICOM instance must be specified according to Data URI scheme";

      case ErrorCode_AttachToInexistentResource:
        return "Trying to attach a new DICOM instance to an inexistent resource";

      case ErrorCode_AttachToInstance:
        return "Trying to attach a new DICOM instance to an instance (must be a series, study or patient)";

      case ErrorCode_ParentEncodingUnavailable:
        return "Unable to get the encoding of the parent resource";

      case ErrorCode_UnknownModality:
        return "Unknown modality";

      case ErrorCode_BadFilterOrdering:
        return "Bad ordering of filters in a job";

      case ErrorCode_JsonToLuaTable:
        return "Cannot convert the given JSON object to a Lua table";

      case ErrorCode_CannotCreateLuaContext:
        return "Cannot create the Lua context";

      case ErrorCode_CannotExecuteLua:
        return "Cannot execute a Lua command";

      case ErrorCode_LuaArgumentsAfterExecution:
        return "Arguments cannot be pushed after the Lua function is executed";

      case ErrorCode_LuaBadOutputCount:
        return "The Lua function does not give the expected number of outputs";

      case ErrorCode_LuaNotPredicate:
        return "The Lua function is not a predicate (only true/false outputs allowed)";

      case ErrorCode_LuaNoStringReturned:
        return "The Lua function does not return a string";

      case ErrorCode_StorageAreaAlreadyRegistered:
        return "Another plugin has already registered a custom storage area";

      case ErrorCode_DatabaseBackendAlreadyRegistered:
        return "Another plugin has already registered a custom database back-end";

      case ErrorCode_DatabaseCalledDuringInitialization:
        return "Plugin trying to call the database during its initialization";

      case ErrorCode_BuiltWithoutSsl:
        return "Tolvane has been built without SSL support";

      case ErrorCode_CannotOrderSlices:
        return "Unable to order the slices of the series";

      case ErrorCode_NoModalityCFindHandlerFactory:
        return "No request handler factory for DICOM C-Find Modality SCP";

      case ErrorCode_TagAlreadyExists:
        return "Cannot override the value of a tag that already exists";

      case ErrorCode_NoStorageCommitmentHandlerFactory:
        return "No request handler factory for DICOM N-ACTION SCP (storage commitment)";

      case ErrorCode_NoCGetHandlerFactory:
        return "No request handler factory for DICOM C-GET SCP";

      case ErrorCode_UnsupportedMediaType:
        return "Unsupported media type";

      default:
        if (code >= ERROR_CODE_FIRST_PLUGIN)
        {
          return "Error encountered within some plugin";
        }
        return "Unknown error code";
    }
  }


  HttpStatus ConvertErrorCodeToHttpStatus(ErrorCode code)
  {
    switch (code)
    {
      case ErrorCode_Success:
        return HttpStatus_200_Ok;

      case ErrorCode_ParameterOutOfRange:
      case ErrorCode_BadParameterType:
      case ErrorCode_BadRequest:
      case ErrorCode_BadlyFormattedUri:
      case ErrorCode_BadFileFormat:
      case ErrorCode_CannotParseJson:
      case ErrorCode_OnlyStringValuesInNewInstance:
      case ErrorCode_OverrideInheritedValue:
      case ErrorCode_UseContentForImage:
      case ErrorCode_MissingInstancePayload:
      case ErrorCode_PayloadNotDataUri:
      case ErrorCode_AttachToInexistentResource:
      case ErrorCode_AttachToInstance:
        return HttpStatus_400_BadRequest;

      case ErrorCode_BadCredentials:
        return HttpStatus_401_Unauthorized;

      case ErrorCode_ForbiddenAccess:
        return HttpStatus_403_Forbidden;

      case ErrorCode_InexistentItem:
      case ErrorCode_InexistentFile:
      case ErrorCode_UnknownResource:
      case ErrorCode_InexistentTag:
        return HttpStatus_404_NotFound;

      case ErrorCode_NoAcceptableResponse:
        return HttpStatus_406_NotAcceptable;

      case ErrorCode_BadRevision:
      case ErrorCode_DuplicateResource:
        return HttpStatus_409_Conflict;

      case ErrorCode_UnsupportedMediaType:
        return HttpStatus_415_UnsupportedMediaType;

      case ErrorCode_BadRange:
        return HttpStatus_416_RequestedRangeNotSatisfiable;

      case ErrorCode_DatabaseUnavailable:
      case ErrorCode_DatabaseCannotSerialize:
        return HttpStatus_503_ServiceUnavailable;

      default:
        return HttpStatus_500_InternalServerError;
    }
  }
}
