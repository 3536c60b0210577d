/*
 * Public interface of the pass-through library Korvain-W9_0500.so:
 * SAE J2534-1 v05.00 types, identifiers and entry points (without
 * PassThruReadMsgs and PassThruWriteMsgs), plus the maker's own calls,
 * protocol identifiers and configuration parameters.
 *
 * Layout: fixed-width 32-bit fields and native pointers at natural alignment,
 * no packing.  On x86_64 PASSTHRU_MSG is 48 bytes.  Messages travel on the
 * device link in their own wire form (the first seven fields, then the data);
 * these structures never go on the wire as they are.
 *
 * Usable from C and C++.  An application binds the entry points by name
 * (dlsym); the PTFN_* typedefs give their types.
 */
#ifndef KORVAIN_PASSTHRU_J2534_H
#define KORVAIN_PASSTHRU_J2534_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KORVAIN_PASSTHRU_BUILD)
/* Gives the entry points default visibility only when the library itself is built with
   KORVAIN_PASSTHRU_BUILD defined; in an application's build PTAPI expands to nothing. */
#define PTAPI __attribute__((visibility("default")))
#else
#define PTAPI
#endif

/* ---------------------------------------------------------------- structures */

typedef struct {
  uint32_t ProtocolID;     /* protocol identifier */
  uint32_t MsgHandle;      /* handle given by the VCI for received messages */
  uint32_t RxStatus;       /* receive status bits; 0x80: 5-byte address */
  uint32_t TxFlags;        /* transmit flags */
  uint32_t Timestamp;      /* time stamp given by the VCI */
  /* For a FAST_INIT answer this is set to the received length, and a nonzero length needs a
     non-null DataBuffer. */
  uint32_t DataLength;     /* valid bytes in DataBuffer */
  uint32_t ExtraDataIndex; /* index of the first byte after the message data */
  uint8_t* DataBuffer;     /* message bytes */
  /* A FAST_INIT answer longer than this yields ERR_BUFFER_TOO_SMALL, and no field of the message
     is written. */
  uint32_t DataBufferSize; /* size of the buffer behind DataBuffer */
} PASSTHRU_MSG;

typedef struct {
  uint32_t ChannelCount;
  uint32_t ChannelThreshold;
  uint32_t* ChannelList;
} SCHANNELSET;

/* PassThruConnect and PassThruSetProgrammingVoltage take it by value, so the struct is copied but
   ResourceListPtr still refers to the caller's array. For READ_PIN_VOLTAGE only ResourceListPtr[0]
   is sent and Connector is not read; a nonzero NumOfResources with a null list is
   ERR_NULL_PARAMETER. */
typedef struct {
  uint32_t Connector;
  uint32_t NumOfResources;
  uint32_t* ResourceListPtr;
} RESOURCE_STRUCT;

/* 80 name bytes plus six 32-bit fields make 104 bytes with no padding, as the size check at the
   end asserts. */
typedef struct {
  char DeviceName[80];
  uint32_t DeviceAvailable;
  uint32_t DeviceDLLFWStatus;
  uint32_t DeviceConnectMedia;
  uint32_t DeviceConnectSpeed;
  uint32_t DeviceSignalQuality;
  uint32_t DeviceSignalStrength;
} SDEVICE;

/* In a reply each pair takes 8 bytes, Parameter first, both little-endian. */
typedef struct {
  uint32_t Parameter;
  uint32_t Value;
} SCONFIG;

/* For GET_CONFIG and GET_DEVICE_CONFIG the list passed as pInput is both request and result: the
   reply overwrites every Parameter and Value in place, and NumOfParams is not changed. */
typedef struct {
  uint32_t NumOfParams;
  SCONFIG* ConfigPtr;
} SCONFIG_LIST;

/* For a FIVE_BAUD_INIT output NumOfBytes is the capacity on entry and the received count on
   return; as an ioctl input it may not exceed wire::kMaxArgumentBytes. */
typedef struct {
  uint32_t NumOfBytes;
  uint8_t* BytePtr;
} SBYTE_ARRAY;

/* In a GET_DEVICE_INFO reply each entry is three little-endian 32-bit words, 12 bytes in all, in
   this field order. */
typedef struct {
  uint32_t Parameter;
  uint32_t Value;
  uint32_t Supported;
} SPARAM;

/* GET_DEVICE_INFO takes this list through pOutput; a NumOfParams above wire::kMaxListItems is
   ERR_EXCEEDED_LIMIT. */
typedef struct {
  uint32_t NumOfParams;
  SPARAM* ParamPtr;
} SPARAM_LIST;

/* ISO 15765 logical channel descriptor; 18 bytes on the wire.  An address
 * uses 5 bytes when bit 0x80 of its TxFlags is set, else 4. */
typedef struct {
  /* The struct itself is 20 bytes: 4 + 4 + 5 + 5 = 18, padded to a multiple of its 4-byte
     alignment, so it cannot be copied to the wire by its size. */
  uint32_t LocalTxFlags;
  uint32_t RemoteTxFlags;
  uint8_t LocalAddress[5];
  uint8_t RemoteAddress[5];
} ISO15765_CHANNEL_DESCRIPTOR;

/* IP4_LOGICAL, TCP_CLIENT_LOGICAL and UDP_LOGICAL descriptors: the library
 * forwards the first 12 bytes of the caller's descriptor. */
#define PASSTHRU_IP_DESCRIPTOR_BYTES 12u

/* Input of START_REPEAT_MESSAGE. */
typedef struct {
  /* On x86_64 the struct is 8 + 3 × 48 = 152 bytes; Ioctl sends TimeInterval and Condition ahead
     of the three messages. */
  uint32_t TimeInterval;
  uint32_t Condition;
  PASSTHRU_MSG RepeatMsgData[3];
} REPEAT_MSG_SETUP;

/* One ISO 15765 channel of PassThruBatchCreate15765 (36 bytes, forwarded
 * unchanged). */
typedef struct {
  /* Eight 32-bit words (32 bytes) then 2 + 1 + 1 bytes give 36 with no padding, matching the size
     check at the end. */
  uint32_t flag;
  uint32_t txFlag;
  uint32_t RxFlag;
  uint32_t txCANID;
  uint32_t RxCANID;
  uint32_t bs;
  uint32_t stmin;
  uint32_t canfdSize;
  uint16_t pad;
  uint8_t txCanExt;
  uint8_t rxCanExt;
} BatchCreate15765Item;

/* Received messages reach the application only through this callback.  The
 * array and the buffers behind it belong to the library and are valid only
 * during the call; at most 100 messages of one channel per call. */
typedef void (*PASSTHRU_CALLBACK)(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t NumMsgs);

#define PASSTHRU_MAX_MSGS_PER_CALLBACK 100u

/* ------------------------------------------------------------- status codes */

#define STATUS_NOERROR 0x00u
#define ERR_NOT_SUPPORTED 0x01u
#define ERR_INVALID_CHANNEL_ID 0x02u
#define ERR_PROTOCOL_ID_NOT_SUPPORTED 0x03u
/* Ioctl returns this when a required pointer is null or a nonzero count comes with a null array; a
   zero count with a null array passes. */
#define ERR_NULL_PARAMETER 0x04u
#define ERR_IOCTL_VALUE_NOT_SUPPORTED 0x05u
#define ERR_FLAG_NOT_SUPPORTED 0x06u
/* Ioctl returns this when a reply is too short for the answer it should carry. */
#define ERR_FAILED 0x07u
/* Ioctl returns this first, before checking any argument, when the device link is not alive. */
#define ERR_DEVICE_NOT_CONNECTED 0x08u
#define ERR_TIMEOUT 0x09u
#define ERR_INVALID_MSG 0x0Au
#define ERR_TIME_INTERVAL_NOT_SUPPORTED 0x0Bu
/* Ioctl returns this for a byte array above wire::kMaxArgumentBytes or a parameter list above
   wire::kMaxListItems. */
#define ERR_EXCEEDED_LIMIT 0x0Cu
#define ERR_INVALID_MSG_ID 0x0Du
#define ERR_DEVICE_IN_USE 0x0Eu
/* Ioctl returns this for an identifier that is neither a channel nor a device ioctl, without
   sending a frame. */
#define ERR_IOCTL_ID_NOT_SUPPORTED 0x0Fu
#define ERR_BUFFER_EMPTY 0x10u
#define ERR_BUFFER_FULL 0x11u
#define ERR_BUFFER_OVERFLOW 0x12u
#define ERR_PIN_NOT_SUPPORTED 0x13u
#define ERR_RESOURCE_CONFLICT 0x14u
#define ERR_MSG_PROTOCOL_ID 0x15u
#define ERR_INVALID_FILTER_ID 0x16u
#define ERR_MSG_NOT_ALLOWED 0x17u
#define ERR_NOT_UNIQUE 0x18u
#define ERR_BAUDRATE_NOT_SUPPORTED 0x19u
#define ERR_INVALID_DEVICE_ID 0x1Au
#define ERR_DEVICE_NOT_OPEN 0x1Bu
#define ERR_NULL_REQUIRED 0x1Cu
#define ERR_FILTER_TYPE_NOT_SUPPORTED 0x1Du
#define ERR_IOCTL_PARAM_ID_NOT_SUPPORTED 0x1Eu
#define ERR_VOLTAGE_IN_USE 0x1Fu
#define ERR_PIN_IN_USE 0x20u
#define ERR_INIT_FAILED 0x21u
#define ERR_OPEN_FAILED 0x22u
/* Ioctl returns this when a FIVE_BAUD_INIT or FAST_INIT answer exceeds the caller's buffer;
   nothing is copied. */
#define ERR_BUFFER_TOO_SMALL 0x23u
#define ERR_LOG_CHAN_NOT_ALLOWED 0x24u
#define ERR_SELECT_TYPE_NOT_SUPPORTED 0x25u
#define ERR_CONCURRENT_API_CALL 0x26u
/* The codes from here on form a range of their own from 0x10000, apart from the contiguous run
   0x00 to 0x26 above. */
#define ERR_ADDRESS_NOT_CLAIMED 0x10000u
#define ERR_NO_CONNECTION_ESTABLISHED 0x10001u
#define ERR_RESOURCE_IN_USE 0x10002u
#define ERR_PHYSICAL_CONN_NOT_CORRECT 0x10003u
#define ERR_LISTEN_ONLY 0x10004u
#define ERR_LINK_DOWN 0x10005u
#define ERR_ETH_GENERAL 0x10006u
#define ERR_SOCKET_NOT_CONNECTED 0x10007u
#define ERR_ETH_SOCKET_CONNECTION_FAILED 0x10008u
#define ERR_ETH_SOCKET_CONNECTION_RESET_BY_PEER 0x10009u
#define ERR_ETH_SOCKET_CONNECTION_CLOSED_BY_PEER 0x1000Au
#define ERR_INCORRECT_STATE 0x1000Bu
#define ERR_IGN_NOT_PRESENT 0x11003u

/* ------------------------------------------------------ protocol identifiers */

#define J1850VPW 0x01u
#define J1850PWM 0x02u
#define ISO9141 0x03u
#define ISO14230 0x04u
#define CAN 0x05u
#define J2610 0x07u
#define ISO15765_LOGICAL 0x200u
#define SW_CAN 0x8008u
#define GM_UART 0x8009u
#define UART_ECHO_BYTE 0x800Au
#define HONDA_DIAGH 0x800Bu
#define J1708 0x800Du
#define FT_CAN 0x800Fu
#define FD_CAN 0x8011u
#define ETHERNET_NDIS 0x8013u
#define ETHERNET 0x8015u
#define J1939_LOGICAL 0x8200u
#define TP2_0_LOGICAL 0x8201u
#define IP4_LOGICAL 0x8203u
#define IP6_LOGICAL 0x8204u
#define UDP_LOGICAL 0x8205u
#define TCP_CLIENT_LOGICAL 0x8206u
#define ANALOG_IN 0xC000u
#define CAN2 0x11008u
#define CAN3 0x11009u
#define ISO15765_LOGICAL2 0x1100Au
#define ISO15765_LOGICAL3 0x1100Bu
/* The maker's own protocols. */
#define VQ_TP1_6_LOGICAL 0x10000000u
/* Values repeat across the identifier groups: 0x10000001 is both VQ_LOCAL_TCP_LOGICAL and
   ASYNC_FIVE_BAUD_INIT, and 0x10000000 is also VQ_TP1_6_MOD_PROTOCOL, so which one is meant
   depends only on the argument it is passed in. */
#define VQ_LOCAL_TCP_LOGICAL 0x10000001u
#define VQ_BMW15765_LOGICAL 0x10000002u

/* ------------------------------------------------------------------- flags */

#define PASSTHRU_ADDR_5_BYTES 0x80u       /* RxStatus / TxFlags: 5-byte address */
#define PASSTHRU_FD_CAN_TXFLAGS 0x180000u /* set on delivered FD_CAN messages */

/* Filter types. */
#define PASS_FILTER 1u
#define BLOCK_FILTER 2u

/* --------------------------------------------------------- ioctl identifiers */

#define GET_CONFIG 0x01u
#define SET_CONFIG 0x02u
/* Takes a RESOURCE_STRUCT in pInput, sends only its first resource, and returns one 32-bit reading
   through pOutput, which is required. */
#define READ_PIN_VOLTAGE 0x03u
/* Its SBYTE_ARRAY output is optional; when given, it receives the reply bytes, bounded by its
   NumOfBytes. */
#define FIVE_BAUD_INIT 0x04u
/* The input and output messages are both optional; the device is told which are missing through
   the FAST_INIT_NO_* flag word, and a present output receives the answer message. */
#define FAST_INIT 0x05u
#define CLEAR_TX_QUEUE 0x07u
/* Besides the device command, Ioctl also clears the library's own receive queue for ControlTarget
   once any reply has arrived. */
#define CLEAR_RX_QUEUE 0x08u
#define CLEAR_PERIODIC_MSGS 0x09u
#define CLEAR_MSG_FILTERS 0x0Au
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0Bu
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0Cu
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0Du
/* Needs only pOutput, which receives one 32-bit value. */
#define READ_PROG_VOLTAGE 0x0Eu
#define BUS_ON 0x0Fu
#define START_REPEAT_MESSAGE 0x8004u
/* Takes one uint32_t through pInput and returns one through pOutput; both pointers are required. */
#define QUERY_REPEAT_MESSAGE 0x8005u
#define STOP_REPEAT_MESSAGE 0x8006u
/* An SCONFIG_LIST in pInput is sent as CMD_GET_DEVICE_CONFIG and filled in place from the reply. */
#define GET_DEVICE_CONFIG 0x8007u
#define SET_DEVICE_CONFIG 0x8008u
#define PROTECT_J1939_ADDR 0x8009u
#define REQUEST_CONNECTION 0x800Au
#define TEARDOWN_CONNECTION 0x800Bu
/* Its SPARAM_LIST comes in pOutput, not pInput, and is both sent and overwritten from the reply. */
#define GET_DEVICE_INFO 0x800Cu
#define GET_PROTOCOL_INFO 0x800Du
#define GET_NDIS_ADAPTER_INFO 0x800Fu
#define GET_RESOURCE_INFO 0x8010u
#define NS_AUTO_CHANGE_MSG 0x8011u
#define HS_AUTO_CHANGE_MSG 0x8012u
#define NON_BLOCKING_FIVE_BAUD_INIT 0x8013u
#define NON_BLOCKING_FAST_INIT 0x8014u
#define GET_ANALOG_CHANNEL_INFO 0x8015u
#define SET_MAC_ADDRESS 0x8020u
#define GET_MAC_ADDRESS 0x8021u
#define ETH_ACTIVATION_PULLUP 0x8022u
#define GET_SOCKET_STATE 0x8023u
/* Needs pOutput, which receives one 32-bit value. */
#define GET_DATALENGTH_IN_FIRST_PTMSG 0x8024u
#define IP4_GET_ADDRESS_INFO 0x8025u
#define IP6_GET_ADDRESS_INFO 0x8026u
#define GET_DEVICE_NAME 0x8027u
#define READ_IGNITION_VOLTAGE 0x11010u
#define ASYNC_FIVE_BAUD_INIT 0x10000001u
#define ASYNC_FAST_INIT 0x10000002u
#define ASYNC_DETECT_BAUDRATE_INIT 0x10000003u
/* pInput holds two uint32_t values; pOutput is optional and, when given, receives one 32-bit
   value. */
#define SET_DOIP_PULL_UP_ACTIVE 0x10000004u
/* pInput holds two uint32_t values; any output is ignored. */
#define SET_DOIP_ETH_PIN_ASSIGNMENT_OPTION 0x10000005u
/* pInput holds one uint32_t value; any output is ignored. */
#define SET_DOIP_RJ45_ROUTE_LAN9514_OPTION 0x10000006u
/* The maker's device ioctl 0x10000008 (device command 23) has no name. */
#define VQ_DEVICE_IOCTL_23 0x10000008u

/* FAST_INIT / ASYNC_FAST_INIT flag word sent to the VCI. */
#define FAST_INIT_NO_OUTPUT 0x1u
/* With FAST_INIT and neither message given, the flag word is 0x1 | 0x2 = 0x3; with both given it
   is 0. */
#define FAST_INIT_NO_INPUT 0x2u

/* ------------------------------------------------- configuration parameters */
/* GET_CONFIG / SET_CONFIG parameters: the standard ones, then the maker's own. */

#define DATA_RATE 0x01u
/* These are SCONFIG.Parameter values; the run from DATA_RATE to ECHO_PHYSICAL_CHANNEL_TX skips
   0x02, 0x17 and 0x18, so the values cannot index a table directly. */
#define LOOPBACK 0x03u
#define NODE_ADDRESS 0x04u
#define NETWORK_LINE 0x05u
#define P1_MIN 0x06u
#define P1_MAX 0x07u
#define P2_MIN 0x08u
#define P2_MAX 0x09u
#define P3_MIN 0x0Au
#define P3_MAX 0x0Bu
#define P4_MIN 0x0Cu
#define P4_MAX 0x0Du
#define W1_MAX 0x0Eu
#define W2_MAX 0x0Fu
#define W3_MAX 0x10u
#define W4_MIN 0x11u
#define W5_MIN 0x12u
#define TIDLE 0x13u
#define TINIL 0x14u
#define TWUP 0x15u
#define PARITY 0x16u
#define W0_MIN 0x19u
#define T1_MAX 0x1Au
#define T2_MIN 0x1Bu
#define T4_MAX 0x1Cu
#define T5_MIN 0x1Du
#define ISO15765_BS 0x1Eu
#define ISO15765_STMIN 0x1Fu
#define DATA_BITS 0x20u
#define FIVE_BAUD_MOD 0x21u
#define BS_TX 0x22u
#define STMIN_TX 0x23u
#define T3_MAX 0x24u
#define ISO15765_WAIT_LIMIT 0x25u
#define W1_MIN 0x26u
#define W2_MIN 0x27u
#define W3_MIN 0x28u
#define W4_MAX 0x29u
#define N_BR_MIN 0x2Au
#define ISO15765_PAD_VALUE 0x2Bu
#define N_AS_MAX 0x2Cu
#define N_AR_MAX 0x2Du
#define N_BS_MAX 0x2Eu
#define N_CR_MAX 0x2Fu
#define N_CS_MIN 0x30u
#define ECHO_PHYSICAL_CHANNEL_TX 0x31u
#define ACTIVE_SIGNALS 0x8020u
#define SAMPLE_RATE 0x8021u
#define SAMPLES_PER_READING 0x8022u
#define READINGS_PER_MSG 0x8023u
#define PROCESSING_METHOD 0x8024u
#define SAMPLE_RESOLUTION 0x8025u
#define INPUT_RANGE_LOW 0x8026u
#define INPUT_RANGE_HIGH 0x8027u
#define UEB_T0_MIN 0x8028u
#define UEB_T1_MAX 0x8029u
#define UEB_T2_MAX 0x802Au
#define UEB_T3_MAX 0x802Bu
#define UEB_T4_MIN 0x802Cu
#define UEB_T5_MAX 0x802Du
#define UEB_T6_MAX 0x802Eu
#define UEB_T7_MIN 0x802Fu
#define UEB_T7_MAX 0x8030u
#define UEB_T9_MIN 0x8031u
#define J1939_T1 0x803Fu
#define J1939_T2 0x8040u
#define J1939_T3 0x8041u
#define J1939_T4 0x8042u
#define J1939_BRDCST_MIN_DELAY 0x8043u
#define TP2_0_T_BR_INT 0x8044u
#define TP2_0_T_E 0x8045u
#define TP2_0_MNTC 0x8046u
#define TP2_0_T_CTA 0x8047u
#define TP2_0_MNCT 0x8048u
#define TP2_0_MNTB 0x8049u
#define TP2_0_MNT 0x804Au
#define TP2_0_T_WAIT 0x804Bu
#define TP2_0_T1 0x804Cu
#define TP2_0_T3 0x804Du
#define TP2_0_IDENTIFIER 0x804Eu
#define TP2_0_RXIDPASSIVE 0x804Fu
#define J1939_CTS_BLOCK_SIZE 0x8050u
#define TP1_6_T_E 0x8051u
#define TP1_6_MNTC 0x8052u
#define TP1_6_MNT 0x8053u
#define TP1_6_T1 0x8054u
#define TP1_6_T2 0x8055u
#define TP1_6_T3 0x8056u
#define TP1_6_T4 0x8057u
#define TP1_6_IDENTIFIER 0x8058u
#define TP1_6_RXIDPASSIVE 0x8059u
#define TP2_0_ACK_DELAY 0x805Bu
#define FD_CAN_DATA_PHASE_RATE 0x805Cu
#define FD_ISO15765_TX_DATA_LENGTH 0x805Du
#define HS_CAN_TERMINATION 0x805Eu
#define ETH_LINK_SET_STATE 0x8061u
#define ETH_LINK_STATUS 0x8062u
#define ETH_DUPLEX_STATUS 0x8068u
#define IP4_SOCKET_TOS 0x8069u
#define IP4_SOCKET_TTL 0x806Au
#define IP6_SOCKET_MAX_HOPS 0x806Cu
#define TCP_RX_DATALENGTH 0x806Eu
#define COLLISION_DELAY 0x8070u
#define SW_CAN_SPEEDCHANGE 0x8071u
#define HS_DATA_RATE 0x8072u
#define NS_DATA_RATE 0x8073u
#define ISO15765_TX_CF_SEQ_START_VALUE 0x8074u
#define ISO15765_RX_CF_SEQ_START_VALUE 0x8075u
#define ISO_INIT_BAUDRATE 0x8076u
#define ISO_CHECKSUM_TYPE 0x8077u
#define ISO_KEY_BYTE_CNT 0x8078u
#define ISO_BYTE_INVERT 0x8079u
#define ISO15765_VERBOSE_MODE 0x807Au
#define NUM_PREAMBLE_BITS 0x807Bu
#define MAX_MSG_SIZE 0x807Cu
#define SPEEDCHANGE_ENABLE 0x10001u
/* The maker's own. */
#define VQ_UEB_RECV_IDMSGS 0x10005u
#define VQ_UEB_ADRCODE_PARITY 0x10006u
#define VQ_UEB_KEEP_MIN 0x11000u
#define VQ_UEB_CONCATENATION 0x11001u
#define VQ_TP1_6_MOD_PROTOCOL 0x10000000u

/* ----------------------------------------------------------- entry points */

PTAPI uint32_t PassThruBatchCreate15765(uint32_t ChannelID, uint32_t number,
                                        BatchCreate15765Item* pIn, uint32_t* pOut);
PTAPI uint32_t PassThruBatchFree15765(uint32_t number, uint32_t* pChannel);
PTAPI uint32_t PassThruClose(uint32_t DeviceID);
/* ResourceStruct is passed by value: the struct is copied, but ResourceListPtr still points into
   the caller's memory. */
PTAPI uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                               uint32_t BaudRate, RESOURCE_STRUCT ResourceStruct,
                               uint32_t* pChannelID);
PTAPI uint32_t PassThruDisconnect(uint32_t ChannelID);
PTAPI uint32_t PassThruGetLastError(char* pErrorDescription);
PTAPI uint32_t PassThruGetNextDevice(SDEVICE* psDevice);
/* pInput and pOutput are void*, so nothing checks at compile time that their pointees match what
   IoctlID expects. */
PTAPI uint32_t PassThruIoctl(uint32_t ControlTarget, uint32_t IoctlID, void* pInput, void* pOutput);
PTAPI uint32_t PassThruLogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID,
                                      uint32_t Flags, void* pChannelDescriptor,
                                      uint32_t* pChannelID);
PTAPI uint32_t PassThruLogicalDisconnect(uint32_t ChannelID);
PTAPI uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID);
PTAPI uint32_t PassThruQueueMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs);
PTAPI uint32_t PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                   char* pApiVersion);
PTAPI uint32_t PassThruScanForDevices(uint32_t* pDeviceCount);
PTAPI bool PassThruScoketIsOpen(void);
PTAPI uint32_t PassThruSelect(SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout);
PTAPI uint32_t PassThruSetProgrammingVoltage(uint32_t DeviceID, RESOURCE_STRUCT ResourceStruct,
                                             uint32_t Voltage);
PTAPI uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                      PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                      uint32_t* pFilterID);
PTAPI uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                        uint32_t TimeInterval);
PTAPI uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
PTAPI uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
PTAPI void RegistCallBack(PASSTHRU_CALLBACK callback);

/* Types of the entry points, for binding by name. */
typedef uint32_t (*PTFN_BatchCreate15765)(uint32_t, uint32_t, BatchCreate15765Item*, uint32_t*);
/* dlsym returns an untyped pointer that is cast to these types, so the compiler cannot catch a
   typedef that differs from its declaration above; each must match exactly. */
typedef uint32_t (*PTFN_BatchFree15765)(uint32_t, uint32_t*);
typedef uint32_t (*PTFN_Close)(uint32_t);
typedef uint32_t (*PTFN_Connect)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT,
                                 uint32_t*);
typedef uint32_t (*PTFN_Disconnect)(uint32_t);
typedef uint32_t (*PTFN_GetLastError)(char*);
typedef uint32_t (*PTFN_GetNextDevice)(SDEVICE*);
typedef uint32_t (*PTFN_Ioctl)(uint32_t, uint32_t, void*, void*);
typedef uint32_t (*PTFN_LogicalConnect)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);
typedef uint32_t (*PTFN_LogicalDisconnect)(uint32_t);
typedef uint32_t (*PTFN_Open)(const char*, uint32_t*);
typedef uint32_t (*PTFN_QueueMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*);
typedef uint32_t (*PTFN_ReadVersion)(uint32_t, char*, char*, char*);
typedef uint32_t (*PTFN_ScanForDevices)(uint32_t*);
typedef bool (*PTFN_ScoketIsOpen)(void);
typedef uint32_t (*PTFN_Select)(SCHANNELSET*, uint32_t, uint32_t);
typedef uint32_t (*PTFN_SetProgrammingVoltage)(uint32_t, RESOURCE_STRUCT, uint32_t);
typedef uint32_t (*PTFN_StartMsgFilter)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                        uint32_t*);
typedef uint32_t (*PTFN_StartPeriodicMsg)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
typedef uint32_t (*PTFN_StopMsgFilter)(uint32_t, uint32_t);
typedef uint32_t (*PTFN_StopPeriodicMsg)(uint32_t, uint32_t);
typedef void (*PTFN_RegistCallBack)(PASSTHRU_CALLBACK);

#ifdef __cplusplus
} /* extern "C" */

/* These checks are compiled only for C++; on x86_64 PASSTHRU_MSG is 7 × 4 = 28 bytes of fields,
   padded to 32 for the pointer, plus 8 and 4 = 44, rounded up to 48. */
static_assert(sizeof(PASSTHRU_MSG) == 48, "PASSTHRU_MSG layout");
static_assert(sizeof(BatchCreate15765Item) == 36, "BatchCreate15765Item layout");
static_assert(sizeof(SDEVICE) == 104, "SDEVICE layout");
#endif

#endif /* KORVAIN_PASSTHRU_J2534_H */
