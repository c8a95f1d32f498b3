// Item visitors walk one item: the item, its input stream, the input's device and transport, and its
// output streams. The visited classes are only declared here, so the device and the file transports
// let a visitor in without including the server core. Every visit that a visited object makes is
// closed by exactly one EndVisit, so visits nest as item > input > device > transport and
// item > outputs > output.
#pragma once

namespace q7 {

class COutputStream;
class CLDFileTransport;
class CImageFileTransport;
class CDevice;
class CInputStream;
class CItem;

class IItemVisitor {
 public:
  // The result is not used.
  virtual bool VisitOutputStream(COutputStream* output) = 0;
  // The result is not used.
  virtual bool VisitLDFile(CLDFileTransport* transport) = 0;
  // The result is not used.
  virtual bool VisitImageFile(CImageFileTransport* transport) = 0;
  // True: visit the device's transport.
  virtual bool VisitDevice(CDevice* device) = 0;
  // True: visit the input's device.
  virtual bool VisitInputStream(CInputStream* input) = 0;
  // True: visit the item's input and outputs.
  virtual bool VisitItem(CItem* item) = 0;
  // Before the item's outputs; true: visit every output.
  virtual bool BeginOutputs() = 0;
  // Closes the visit opened by the last unclosed call of the seven above.
  virtual void EndVisit() = 0;
  virtual ~IItemVisitor() = default;
};

// Enters nothing: every visit answers false, EndVisit does nothing. Visitors override what they need.
class CItemVisitor : public IItemVisitor {
 public:
  bool VisitOutputStream(COutputStream*) override { return false; }
  bool VisitLDFile(CLDFileTransport*) override { return false; }
  bool VisitImageFile(CImageFileTransport*) override { return false; }
  bool VisitDevice(CDevice*) override { return false; }
  bool VisitInputStream(CInputStream*) override { return false; }
  bool VisitItem(CItem*) override { return false; }
  bool BeginOutputs() override { return false; }
  void EndVisit() override {}
};

}  // namespace q7
