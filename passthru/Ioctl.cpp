// The ioctl dispatcher: channel ioctls as CMD_IOCTL frames, device ioctls as
// commands of their own, every other identifier refused without a frame.
#include <cstring>

#include "passthru/WireMsg.h"
#include "passthru/passthruAPI.h"

namespace korvain::passthru {

using frame::kOffReplyData;

namespace {

// Bytes of a caller's byte array; ERR_NULL_PARAMETER when it is unusable.
uint32_t CheckBytes(const void* p) {
  // A null array is refused, a zero count with a null BytePtr is accepted, and only counts above
  // wire::kMaxArgumentBytes are refused as too large.
  const auto* a = static_cast<const SBYTE_ARRAY*>(p);
  if (!a) return ERR_NULL_PARAMETER;
  if (a->NumOfBytes && !a->BytePtr) return ERR_NULL_PARAMETER;
  if (a->NumOfBytes > wire::kMaxArgumentBytes) return ERR_EXCEEDED_LIMIT;
  return STATUS_NOERROR;
}

// The n pairs at reply offset 28 overwrite the caller's pairs.
uint32_t ReadPairs(const std::vector<uint8_t>& reply, SCONFIG_LIST& l) {
  Reply rp(reply);
  // Each pair takes 8 bytes, so a list of 3 pairs needs 24 bytes present after the checked offset;
  // a shorter reply returns ERR_FAILED before any entry is written, leaving the caller's list
  // untouched.
  if (!rp.Has(kOffReplyData + 4, 8ull * l.NumOfParams)) return ERR_FAILED;
  for (uint32_t i = 0; i < l.NumOfParams; ++i) {
    // Pair i has its Parameter at 28 + 8i and its Value 4 bytes later, both read little-endian;
    // for i = 2 that is offsets 44 and 48.
    l.ConfigPtr[i].Parameter = wire::ReadLE32(rp.At(28 + 8ull * i));
    l.ConfigPtr[i].Value = wire::ReadLE32(rp.At(32 + 8ull * i));
  }
  return STATUS_NOERROR;
}

uint32_t ReadU32Out(const std::vector<uint8_t>& reply, void* pOutput) {
  uint32_t v = 0;
  // The 32-bit value at kOffReplyData reaches pOutput only after a successful read; pOutput is not
  // tested here, so it must be non-null when this is reached.
  if (!Reply(reply).U32(kOffReplyData, v)) return ERR_FAILED;
  *static_cast<uint32_t*>(pOutput) = v;
  return STATUS_NOERROR;
}

// The CMD_IOCTL body of a channel ioctl whose parameters are laid out as
// `params` says, after the caller's arguments are checked.
uint32_t ChannelIoctl(IoctlParams params, uint32_t ControlTarget, uint32_t IoctlID,
                      const void* pInput, const void* pOutput, std::vector<uint8_t>& body) {
  // Generic lambda: each parameter shape becomes its own IoctlRequest type carrying ControlTarget
  // and IoctlID ahead of the fields, and the encoded bytes replace body.
  auto channel = [&](auto fields) {
    body = wire::EncodeRequest(
        wire::IoctlRequest<decltype(fields)>{ControlTarget, IoctlID, std::move(fields)});
    return STATUS_NOERROR;
  };
  // Holds the first nonzero status of a check; the assignments inside the conditions below return
  // it at once, so no body is built for rejected arguments.
  uint32_t c = STATUS_NOERROR;
  switch (params) {
    case IoctlParams::None:
      // Only GET_DATALENGTH_IN_FIRST_PTMSG demands pOutput here, because Ioctl reads a 32-bit
      // answer into it after the exchange.
      if (IoctlID == GET_DATALENGTH_IN_FIRST_PTMSG && !pOutput) return ERR_NULL_PARAMETER;
      return channel(wire::NoParams{});
    case IoctlParams::ConfigList: {
      const auto* l = static_cast<const SCONFIG_LIST*>(pInput);
      if ((c = CheckConfig(l))) return c;
      return channel(wire::ConfigListRequest{PairsOf(*l)});
    }
    case IoctlParams::ByteArray: {
      if ((c = CheckBytes(pInput))) return c;
      const auto& a = *static_cast<const SBYTE_ARRAY*>(pInput);
      return channel(wire::ByteArrayRequest{{a.BytePtr, a.BytePtr + a.NumOfBytes}});
    }
    case IoctlParams::FastInit: {
      const auto* in = static_cast<const PASSTHRU_MSG*>(pInput);
      // A null message is allowed and only a present one is validated; its absence is told to the
      // device through the flag word instead.
      if (in && (c = CheckMsg(in))) return c;
      wire::FastInitRequest init;
      // For FAST_INIT with neither a message nor an output buffer the flags are
      // FAST_INIT_NO_OUTPUT | FAST_INIT_NO_INPUT, i.e. 0x3; any other identifier here sends 1 only
      // when the input message is missing.
      if (IoctlID == FAST_INIT)
        init.Flags = (pOutput ? 0 : FAST_INIT_NO_OUTPUT) | (in ? 0 : FAST_INIT_NO_INPUT);
      else
        init.Flags = in ? 0 : 1;
      if (in) init.Msg = MsgOf(*in);
      return channel(init);
    }
    case IoctlParams::Repeat: {
      const auto* s = static_cast<const REPEAT_MSG_SETUP*>(pInput);
      if (!s || !pOutput) return ERR_NULL_PARAMETER;
      // All three messages are validated and encoded, so every entry of RepeatMsgData must hold a
      // valid message.
      for (const auto& m : s->RepeatMsgData)
        if ((c = CheckMsg(&m))) return c;
      const auto& m = s->RepeatMsgData;
      return channel(wire::RepeatRequest{
          s->TimeInterval, s->Condition, {MsgOf(m[0]), MsgOf(m[1]), MsgOf(m[2])}});
    }
    case IoctlParams::Value:
      // pInput is read as one uint32_t; QUERY_REPEAT_MESSAGE also needs pOutput because its answer
      // is copied there after the exchange.
      if (!pInput || (IoctlID == QUERY_REPEAT_MESSAGE && !pOutput)) return ERR_NULL_PARAMETER;
      return channel(wire::ValueRequest{*static_cast<const uint32_t*>(pInput)});
    // Ioctl never passes this value here, since it routes non-channel identifiers to DeviceIoctl.
    case IoctlParams::NotChannelIoctl:
      break;
  }
  return ERR_IOCTL_ID_NOT_SUPPORTED;
}

// The command and body of a device ioctl (no ControlTarget), after the
// caller's arguments are checked; ERR_IOCTL_ID_NOT_SUPPORTED for an
// identifier that is no device ioctl either.
uint32_t DeviceIoctl(uint32_t IoctlID, const void* pInput, const void* pOutput, uint32_t& command,
                     std::vector<uint8_t>& body) {
  switch (IoctlID) {
    case READ_PIN_VOLTAGE: {
      const auto* r = static_cast<const RESOURCE_STRUCT*>(pInput);
      // Only the first resource is sent; an empty resource list sends 0.
      if (!r || !pOutput || (r->NumOfResources && !r->ResourceListPtr)) return ERR_NULL_PARAMETER;
      command = frame::CMD_READ_PIN_VOLTAGE;
      body = wire::EncodeRequest(wire::ValueRequest{r->NumOfResources ? r->ResourceListPtr[0] : 0});
      return STATUS_NOERROR;
    }
    case READ_PROG_VOLTAGE:
      if (!pOutput) return ERR_NULL_PARAMETER;
      command = frame::CMD_READ_PROG_VOLTAGE;
      // The body carries a zero value.
      body = wire::EncodeRequest(wire::ValueRequest{0});
      return STATUS_NOERROR;
    case GET_DEVICE_CONFIG: {
      const auto* l = static_cast<const SCONFIG_LIST*>(pInput);
      if (uint32_t c = CheckConfig(l)) return c;
      command = frame::CMD_GET_DEVICE_CONFIG;
      body = wire::EncodeRequest(wire::ConfigListRequest{PairsOf(*l)});
      return STATUS_NOERROR;
    }
    case GET_DEVICE_INFO: {
      // The list comes from pOutput: its entries are sent as the request and, after the exchange,
      // overwritten in place from the reply.
      const auto* l = static_cast<const SPARAM_LIST*>(pOutput);
      if (!l || (l->NumOfParams && !l->ParamPtr)) return ERR_NULL_PARAMETER;
      if (l->NumOfParams > wire::kMaxListItems) return ERR_EXCEEDED_LIMIT;
      command = frame::CMD_GET_DEVICE_INFO;
      wire::ParamListRequest request{std::vector<wire::ParamEntry>(l->NumOfParams)};
      for (uint32_t i = 0; i < l->NumOfParams; ++i)
        request.Params[i] = wire::ParamEntry{l->ParamPtr[i].Parameter, l->ParamPtr[i].Value,
                                             l->ParamPtr[i].Supported};
      body = wire::EncodeRequest(request);
      return STATUS_NOERROR;
    }
    case SET_DOIP_PULL_UP_ACTIVE:
    case SET_DOIP_ETH_PIN_ASSIGNMENT_OPTION: {
      if (!pInput) return ERR_NULL_PARAMETER;
      const auto* v = static_cast<const uint32_t*>(pInput);
      command = IoctlID == SET_DOIP_PULL_UP_ACTIVE ? frame::CMD_SET_DOIP_PULL_UP
                                                   : frame::CMD_SET_DOIP_PIN_OPTION;
      // Two consecutive uint32_t values are read from pInput, so the caller must supply at least 8
      // bytes there.
      body = wire::EncodeRequest(wire::ValuePairRequest{v[0], v[1]});
      return STATUS_NOERROR;
    }
    case SET_DOIP_RJ45_ROUTE_LAN9514_OPTION:
    case VQ_DEVICE_IOCTL_23:
      if (!pInput) return ERR_NULL_PARAMETER;
      command =
          IoctlID == VQ_DEVICE_IOCTL_23 ? frame::CMD_DEVICE_23 : frame::CMD_SET_DOIP_ROUTE_OPTION;
      body = wire::EncodeRequest(wire::ValueRequest{*static_cast<const uint32_t*>(pInput)});
      return STATUS_NOERROR;
    default:
      return ERR_IOCTL_ID_NOT_SUPPORTED;
  }
}

}  // namespace

// ControlTarget is used only by channel ioctls and by the local CLEAR_RX_QUEUE clear; DeviceIoctl
// never sees it.
uint32_t passthruAPI::Ioctl(uint32_t ControlTarget, uint32_t IoctlID, void* pInput, void* pOutput) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  // Channel ioctls travel as CMD_IOCTL; DeviceIoctl overwrites this with its own command.
  uint32_t command = frame::CMD_IOCTL;
  std::vector<uint8_t> body;
  const IoctlParams params = ChannelIoctlParams(IoctlID);
  const uint32_t c = params == IoctlParams::NotChannelIoctl
                         ? DeviceIoctl(IoctlID, pInput, pOutput, command, body)
                         : ChannelIoctl(params, ControlTarget, IoctlID, pInput, pOutput, body);
  // Argument errors return here, before any frame is sent.
  if (c != STATUS_NOERROR) return c;

  std::vector<uint8_t> reply;
  const uint32_t r = Exchange(command, body, reply);
  // Runs before the status check, so the local queue for ControlTarget is cleared whenever any
  // reply came back, even when Exchange returned an error.
  if (IoctlID == CLEAR_RX_QUEUE && !reply.empty()) ClearRxQueue(ControlTarget);
  if (r != STATUS_NOERROR) return r;

  switch (IoctlID) {
    case GET_CONFIG:
    case GET_DEVICE_CONFIG:
      // These two return their pairs into the input list, not into pOutput.
      return ReadPairs(reply, *static_cast<SCONFIG_LIST*>(pInput));
    case FIVE_BAUD_INIT: {
      auto* out = static_cast<SBYTE_ARRAY*>(pOutput);
      // A null output skips reading the reply and still reports success.
      if (!out) return STATUS_NOERROR;
      Reply rp(reply);
      uint32_t n = 0;
      // The byte count sits at kOffReplyData and the bytes start at offset 28; with n = 5 the
      // reply must hold offsets 28 through 32.
      if (!rp.U32(kOffReplyData, n) || !rp.Has(28, n)) return ERR_FAILED;
      // Bounded by the caller's array: NumOfBytes is its capacity on input.
      if (n > out->NumOfBytes || (n && !out->BytePtr)) return ERR_BUFFER_TOO_SMALL;
      if (n) std::memcpy(out->BytePtr, rp.At(28), n);
      // On return NumOfBytes holds the count actually copied.
      out->NumOfBytes = n;
      return STATUS_NOERROR;
    }
    case FAST_INIT: {
      auto* out = static_cast<PASSTHRU_MSG*>(pOutput);
      if (!out) return STATUS_NOERROR;
      // The answer message follows the result.
      Reply rp(reply);
      wire::MsgFields m;
      // The message is parsed from the data offset with the rest of the reply as its length; a
      // reply that ends before that offset fails.
      if (!rp.Has(kOffReplyData, 0) ||
          !wire::ReadMsg(rp.At(kOffReplyData), rp.size() - kOffReplyData, m))
        return ERR_FAILED;
      const uint32_t len = m.DataLength;
      // The buffer is checked before any field is written, so ERR_BUFFER_TOO_SMALL leaves the
      // caller's message unchanged; a zero-length answer needs no buffer.
      if (len && (!out->DataBuffer || len > out->DataBufferSize)) return ERR_BUFFER_TOO_SMALL;
      out->ProtocolID = m.ProtocolID;
      out->MsgHandle = m.MsgHandle;
      out->RxStatus = m.RxStatus;
      out->TxFlags = m.TxFlags;
      out->Timestamp = m.Timestamp;
      out->DataLength = len;
      out->ExtraDataIndex = m.ExtraDataIndex;
      // The data bytes follow the kMsgHeadSize-byte message header inside the reply.
      if (len) std::memcpy(out->DataBuffer, rp.At(kOffReplyData + wire::kMsgHeadSize), len);
      return STATUS_NOERROR;
    }
    case START_REPEAT_MESSAGE:
    case QUERY_REPEAT_MESSAGE:
    case GET_DATALENGTH_IN_FIRST_PTMSG:
    case READ_PIN_VOLTAGE:
    case READ_PROG_VOLTAGE:
      // Each of these answers with one 32-bit value written to pOutput.
      return ReadU32Out(reply, pOutput);
    case SET_DOIP_PULL_UP_ACTIVE:
      // Its output is optional: without pOutput the reply value is dropped.
      return pOutput ? ReadU32Out(reply, pOutput) : STATUS_NOERROR;
    case GET_DEVICE_INFO: {
      auto& l = *static_cast<SPARAM_LIST*>(pOutput);
      Reply rp(reply);
      // Each entry takes 12 bytes: entry i has Parameter, Value and Supported at 28 + 12i, 32 +
      // 12i and 36 + 12i, so entry 1 reads offsets 40, 44 and 48.
      if (!rp.Has(28, 12ull * l.NumOfParams)) return ERR_FAILED;
      for (uint32_t i = 0; i < l.NumOfParams; ++i) {
        l.ParamPtr[i].Parameter = wire::ReadLE32(rp.At(28 + 12ull * i));
        l.ParamPtr[i].Value = wire::ReadLE32(rp.At(32 + 12ull * i));
        l.ParamPtr[i].Supported = wire::ReadLE32(rp.At(36 + 12ull * i));
      }
      return STATUS_NOERROR;
    }
    default:
      // Any other identifier succeeds without reading the reply.
      return STATUS_NOERROR;
  }
}

}  // namespace korvain::passthru
