// Visitor over an item tree: one operation per standard item class, and brackets
// around an item's children. Every operation accepts by default.
#pragma once

namespace q7::stream {
// Forward declarations are enough here because the visitor only passes pointers. A visitor that
// looks inside an item includes that item's own header.
class CImageItem;
class CImageDataSegmentItem;
class CImagePacketsItem;
class CImageMetaDataSegmentItem;
class CImageSegmentTimeItem;
}  // namespace q7::stream

namespace vrn::stream {

class CStringItem;
class CSigItem;
class CSignedItem;
class CSecurityEntityIDItem;
class CPropertyItem;
class CPropertiesItem;
class CNumericItem;
class CIndexEncryptedItem;
class CFolderItem;
class CFileItem;
class CEncryptPasswordSeedItem;
class CEncryptedItem;
class CEncryptBlockKeyItem;
class CDataStoresItem;
class CDataStoreItem;
class CCompressedDataItem;
class CCipherTextItem;
class CByteCodeJumpTableItem;
class CByteCodeProgramItem;
class CByteCodeDataItem;
class CByteCodeItem;
class CBinaryStreamItem;
class CBinaryItem;
class CArchiveItem;

// The security leaves call their own operation from Accept with themselves as argument and go on
// to AcceptChildren only when it returned true, so false both skips the item's children and makes
// Accept return false. Nothing here is pure virtual: a visitor overrides just the operations it
// cares about, and an operation added later leaves existing visitors compiling.
class IItemVisitor {
 public:
  virtual ~IItemVisitor() = default;
  virtual bool VisitString(CStringItem*) { return true; }
  // Called for the signature leaf itself. VisitSigned takes a different class, so overriding one
  // does not cover the other.
  virtual bool VisitSignature(CSigItem*) { return true; }
  virtual bool VisitSigned(CSignedItem*) { return true; }
  virtual bool VisitSecurityEntityID(CSecurityEntityIDItem*) { return true; }
  virtual bool VisitProperty(CPropertyItem*) { return true; }
  virtual bool VisitProperties(CPropertiesItem*) { return true; }
  virtual bool VisitNumeric(CNumericItem*) { return true; }
  virtual bool VisitIndexEncrypted(CIndexEncryptedItem*) { return true; }
  virtual bool VisitFolder(CFolderItem*) { return true; }
  virtual bool VisitFile(CFileItem*) { return true; }
  // The pointer is the visited item without an extra reference. A visitor that keeps it beyond the
  // call needs its own AddRef.
  virtual bool VisitEncryptPasswordSeed(CEncryptPasswordSeedItem*) { return true; }
  virtual bool VisitEncrypted(CEncryptedItem*) { return true; }
  virtual bool VisitEncryptBlockKey(CEncryptBlockKeyItem*) { return true; }
  virtual bool VisitDataStores(CDataStoresItem*) { return true; }
  virtual bool VisitDataStore(CDataStoreItem*) { return true; }
  virtual bool VisitCompressedData(CCompressedDataItem*) { return true; }
  virtual bool VisitCipherText(CCipherTextItem*) { return true; }
  virtual bool VisitByteCodeJumpTable(CByteCodeJumpTableItem*) { return true; }
  virtual bool VisitByteCodeProgram(CByteCodeProgramItem*) { return true; }
  virtual bool VisitByteCodeData(CByteCodeDataItem*) { return true; }
  virtual bool VisitByteCode(CByteCodeItem*) { return true; }
  virtual bool VisitBinaryStream(CBinaryStreamItem*) { return true; }
  virtual bool VisitBinary(CBinaryItem*) { return true; }
  virtual bool VisitArchive(CArchiveItem*) { return true; }
  // The items of image files (defined with the recording layer).
  virtual bool VisitImage(q7::stream::CImageItem*) { return true; }
  // The q7 qualifier is needed: an unqualified name would be looked up in vrn::stream, where these
  // classes are not declared.
  virtual bool VisitImageDataSegment(q7::stream::CImageDataSegmentItem*) { return true; }
  virtual bool VisitImagePackets(q7::stream::CImagePacketsItem*) { return true; }
  virtual bool VisitImageMetaDataSegment(q7::stream::CImageMetaDataSegmentItem*) { return true; }
  virtual bool VisitImageSegmentTime(q7::stream::CImageSegmentTimeItem*) { return true; }
  // Like the item operations, both brackets report through their result. An override that only
  // tracks depth still has to return true to accept.
  virtual bool EnterChildren() { return true; }
  virtual bool LeaveChildren() { return true; }
};

}  // namespace vrn::stream
