// The item status codes of the server and their texts.
var StatusCodes = (function () {
  var texts = ['Ok', 'Not Connected', 'Not Receiving Data', 'Receving Bad Packets', 'Missing Meta Data File',
               'Missing Security Key or Password', 'Missing Filter', 'Mismatched Security Key', 'Data CRC Error',
               'General Error'];
  function code(value) {
    return Number(value);
  }
  return {
    Ok: 0,
    NotConnected: 1,
    NotReceivingBytes: 2,
    NotReceivingPackets: 3,
    MissingMetaDataFile: 4,
    MissingSecurity: 5,
    MissingFilter: 6,
    MismatchedSecurity: 7,
    CRCError: 8,
    GeneralError: 9,
    // The text of a code; "Unknown Error" for anything outside the table.
    text: function (value) {
      var c = code(value);
      return c >= 0 && c < texts.length && Math.floor(c) === c ? texts[c] : 'Unknown Error';
    },
    // Codes 1, 2 and 3 mean nothing arrives; every other code counts as receiving.
    isReceiving: function (value) {
      var c = code(value);
      return c !== 1 && c !== 2 && c !== 3;
    }
  };
}());
