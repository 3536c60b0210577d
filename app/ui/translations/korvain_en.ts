<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>DriverView</name>
    <message>
        <source>Active</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Available</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>ConfirmToDisableDriver</source>
        <translation>Confirm to disable %1 driver?</translation>
    </message>
    <message>
        <source>ConfirmToUninstallDriver</source>
        <translation>Confirm to uninstall %1 driver?</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>Day</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Disable</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>DownloadFailed</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>DriverDisableFailTip</source>
        <translation>Disable driver failed</translation>
    </message>
    <message>
        <source>DriverEnableFailTip</source>
        <translation>Enable driver failed, please install the original software first</translation>
    </message>
    <message>
        <source>DriverFolderUnsafe</source>
        <translation>Driver folder can be changed by other users, nothing installed</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Enable</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>Hint</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>InstallLocalDriver</source>
        <translation>Install Local Driver</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installed</translation>
    </message>
    <message>
        <source>LocalDriver</source>
        <translation>Local Driver</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>Month</translation>
    </message>
    <message>
        <source>Renew</source>
        <translation>Renew</translation>
    </message>
    <message>
        <source>SaveDataToFileError</source>
        <translation>Save data failed</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <translation>Unavailable</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>UninstallFailed</source>
        <translation>Uninstall failed</translation>
    </message>
    <message>
        <source>UnsupportedFile</source>
        <translation>Unsupported file</translation>
    </message>
    <message>
        <source>UnzipFileError</source>
        <translation>Unzip file failed</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>VehicleDrivers</source>
        <translation>Vehicle Drivers</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Week</source>
        <translation>Week</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>Year</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>AutoStart</source>
        <translation>Automatic Startup</translation>
    </message>
    <message>
        <source>AutoStartTip</source>
        <translation>The software will launch automatically upon computer boot-up</translation>
    </message>
    <message>
        <source>CheckUpdate</source>
        <translation>Check Update</translation>
    </message>
    <message>
        <source>CheckUpdateTip</source>
        <translation>Automatically detect and upgrade the management tool&apos;s program version</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>ContactUs</source>
        <translation>Contact Us</translation>
    </message>
    <message>
        <source>ContactUsTip</source>
        <translation>Follow the official social media, contact for technical support</translation>
    </message>
    <message>
        <source>EnetSimulate</source>
        <translation>ENET Emulation</translation>
    </message>
    <message>
        <source>EnetSimulateTip</source>
        <translation>Activate this feature for diagnosing specific vehicles when required</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>Hint</translation>
    </message>
    <message>
        <source>LanguageChangedHint</source>
        <translation>Changing the language requires a restart of the app, click the Confirm button below to restart immediately</translation>
    </message>
    <message>
        <source>LanguageNotKept</source>
        <translation>The language could not be saved</translation>
    </message>
    <message>
        <source>LogInRegister</source>
        <translation>Log in / Register</translation>
    </message>
    <message>
        <source>LogInRegisterTip</source>
        <translation>Sign in to your account for a better user experience</translation>
    </message>
    <message>
        <source>LoggedIn</source>
        <translation>Logged in</translation>
    </message>
    <message>
        <source>NewVersion</source>
        <translation>New</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>Others</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>SoftwareSettings</source>
        <translation>Software Settings</translation>
    </message>
    <message>
        <source>SwitchLanguage</source>
        <translation>Switch Language</translation>
    </message>
    <message>
        <source>SwitchLanguageTip</source>
        <translation>Change the display language of the management tool</translation>
    </message>
    <message>
        <source>SystemLog</source>
        <translation>System Log</translation>
    </message>
    <message>
        <source>SystemLogTip</source>
        <translation>Enable system logs to assist developers in analyzing and resolving issues quickly</translation>
    </message>
    <message>
        <source>UseMireldaCircumscribedWifi</source>
        <translation>Enable the external Mirelda USB Wi-Fi</translation>
    </message>
    <message>
        <source>UseMireldaCircumscribedWifiTip</source>
        <translation>Enabling Mirelda USB Wi-Fi requires the corresponding hardware(Supports USB only)</translation>
    </message>
</context>
<context>
    <name>DriveClass</name>
    <message>
        <source>1、优化使用体验

2、修复一些bug</source>
        <translation>1. Optimized the driver usage experience.</translation>
    </message>
    <message>
        <source>卸载</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>宝马</source>
        <translation>BMW</translation>
    </message>
    <message>
        <source>已安装</source>
        <translation>Installed</translation>
    </message>
    <message>
        <source>描述</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>禁用</source>
        <translation>Disable</translation>
    </message>
    <message>
        <source>稳定版</source>
        <translation>Stable</translation>
    </message>
    <message>
        <source>大小：3.67MB</source>
        <translation>Size：3.67 MB</translation>
    </message>
</context>
<context>
    <name>ContactUsDialog</name>
    <message>
        <source>ContactUs</source>
        <translation>Contact Us</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>TickTok</source>
        <translation>TickTok</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>WechatPublic</source>
        <translation>Wechat Public</translation>
    </message>
    <message>
        <source>示例科技有限公司</source>
        <translation>Example Tech Ltd.</translation>
    </message>
</context>
<context>
    <name>ShadowlaneConfigClass</name>
    <message>
        <source>CAN Baudrate</source>
        <translation>CAN Baudrate</translation>
    </message>
    <message>
        <source>CANFD Baudrate</source>
        <translation>CANFD Baudrate</translation>
    </message>
    <message>
        <source>Config Select</source>
        <translation>Config Select</translation>
    </message>
    <message>
        <source>Ignition voltage pin</source>
        <translation>Ignition voltage pin</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>Pin</translation>
    </message>
</context>
<context>
    <name>CWifiPasswordInput</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>请输入路由器密码</source>
        <translation>Please enter the router password</translation>
    </message>
</context>
<context>
    <name>MessageYesNoClass</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>请确认是否禁用该车型驱动</source>
        <translation>Confirm disabling this vehicle driver</translation>
    </message>
</context>
<context>
    <name>Form</name>
    <message>
        <source>正在执行...</source>
        <translation>Executing...</translation>
    </message>
</context>
<context>
    <name>RouterItemClass</name>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
</context>
<context>
    <name>VCIItemClass</name>
    <message>
        <source>断开</source>
        <translation>break</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>BENZ</source>
        <translation>BENZ</translation>
    </message>
    <message>
        <source>BMW</source>
        <translation>BMW</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>CannotConnectServerRetryTip</source>
        <translation>Can not connect to server, please check network connection</translation>
    </message>
    <message>
        <source>Check failed.Please attempt the upgrade process again.</source>
        <translation>Check failed.Please attempt the upgrade process again.</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Congrats,it is already the latest version!</source>
        <translation>Congrats,it is already the latest version!</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Connect 12V power supply</source>
        <translation>Connect 12V power supply</translation>
    </message>
    <message>
        <source>Connection failed!</source>
        <translation>Connection failed!</translation>
    </message>
    <message>
        <source>Connection failed, please try again</source>
        <translation>Connection failed, please try again</translation>
    </message>
    <message>
        <source>Copy to clipboard successfully</source>
        <translation>Copy to clipboard successfully</translation>
    </message>
    <message>
        <source>Copy upgrade file failed</source>
        <translation>Copy upgrade file failed</translation>
    </message>
    <message>
        <source>Current version: </source>
        <translation>Current version: </translation>
    </message>
    <message>
        <source>Display</source>
        <translation>Display</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>Download failed.Please attempt the upgrade process again.</source>
        <translation>Download failed.Please attempt the upgrade process again.</translation>
    </message>
    <message>
        <source>Download successful</source>
        <translation>Download successful</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>Downloaded</translation>
    </message>
    <message>
        <source>Downloading a new version of the program</source>
        <translation>Downloading a new version of the program</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Downloading...</translation>
    </message>
    <message>
        <source>Email Error!</source>
        <translation>Email Error!</translation>
    </message>
    <message>
        <source>Email address error!</source>
        <translation>Email address error!</translation>
    </message>
    <message>
        <source>Email does not exist!</source>
        <translation>Email does not exist!</translation>
    </message>
    <message>
        <source>Email has been registered!</source>
        <translation>Email has been registered!</translation>
    </message>
    <message>
        <source>Enter dynamic password</source>
        <translation>Enter dynamic password</translation>
    </message>
    <message>
        <source>Enter nickname</source>
        <translation>Enter nickname</translation>
    </message>
    <message>
        <source>Enter phone number</source>
        <translation>Enter phone number</translation>
    </message>
    <message>
        <source>Execute successfully</source>
        <translation>Execute successfully</translation>
    </message>
    <message>
        <source>Executing, please wait...</source>
        <translation>Executing, please wait...</translation>
    </message>
    <message>
        <source>Execution failed</source>
        <translation>Execution failed</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Extract zip file failed</source>
        <translation>Extract zip file failed</translation>
    </message>
    <message>
        <source>Failed to connect to the server</source>
        <translation>Failed to connect to the server</translation>
    </message>
    <message>
        <source>Failed to get code!</source>
        <translation>Failed to get code!</translation>
    </message>
    <message>
        <source>Failed to get code!re-enter this interface</source>
        <translation>Failed to get code!re-enter this interface</translation>
    </message>
    <message>
        <source>Failed to load Shadowlane.dll</source>
        <translation>Failed to load Shadowlane.dll</translation>
    </message>
    <message>
        <source>Failed to load passthru</source>
        <translation>Failed to load passthru</translation>
    </message>
    <message>
        <source>File download failure</source>
        <translation>File download failure</translation>
    </message>
    <message>
        <source>File verification failure</source>
        <translation>File verification failure</translation>
    </message>
    <message>
        <source>Ford</source>
        <translation>Ford</translation>
    </message>
    <message>
        <source>GM</source>
        <translation>GM</translation>
    </message>
    <message>
        <source>Get verification code</source>
        <translation>Get verification code</translation>
    </message>
    <message>
        <source>Guangzhou</source>
        <translation>Guangzhou</translation>
    </message>
    <message>
        <source>Honda</source>
        <translation>Honda</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>Invalid verification code or verification code expired!</source>
        <translation>Invalid verification code or verification code expired!</translation>
    </message>
    <message>
        <source>JLR</source>
        <translation>JLR</translation>
    </message>
    <message>
        <source>LAN verification codes disabled</source>
        <translation>LAN verification codes disabled</translation>
    </message>
    <message>
        <source>Latest</source>
        <translation>Latest</translation>
    </message>
    <message>
        <source>Latest version: </source>
        <translation>Latest version: </translation>
    </message>
    <message>
        <source>LoadingData...</source>
        <translation>Loading Data...</translation>
    </message>
    <message>
        <source>Login Success</source>
        <translation>Login Success</translation>
    </message>
    <message>
        <source>Login failed, please make sure the verification code is correct</source>
        <translation>Login failed, please make sure the verification code is correct</translation>
    </message>
    <message>
        <source>Login failure, email or password is incorrect!</source>
        <translation>Login failure, email or password is incorrect!</translation>
    </message>
    <message>
        <source>Mazda</source>
        <translation>Mazda</translation>
    </message>
    <message>
        <source>Mobile number format error!</source>
        <translation>Mobile number format error!</translation>
    </message>
    <message>
        <source>Name is empty, please re-enter</source>
        <translation>Name is empty, please re-enter</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Network Connection Down!</source>
        <translation>Network Connection Down!</translation>
    </message>
    <message>
        <source>New version detected. Whether to upgrade?</source>
        <translation>New version detected. Whether to upgrade?</translation>
    </message>
    <message>
        <source>New version update is available!</source>
        <translation>New version update is available!</translation>
    </message>
    <message>
        <source>No driver is detected:%1.Plz download.</source>
        <translation>No driver is detected:%1.Plz download.</translation>
    </message>
    <message>
        <source>No driver is detected:J2534.Plz download.</source>
        <translation>No driver is detected:J2534.Plz download.</translation>
    </message>
    <message>
        <source>No internet connection, please 
check your network connection.</source>
        <translation>No internet connection, please 
check your network connection.</translation>
    </message>
    <message>
        <source>No system available</source>
        <translation>No system available</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Occupied</source>
        <translation>Occupied</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Password error</source>
        <translation>Password error</translation>
    </message>
    <message>
        <source>Password is empty, please enter the password!</source>
        <translation>Password is empty, please enter the password!</translation>
    </message>
    <message>
        <source>Persistent verification code</source>
        <translation>Persistent verification code</translation>
    </message>
    <message>
        <source>Please connect OBD power</source>
        <translation>Please connect OBD power</translation>
    </message>
    <message>
        <source>Please connect the VCI Device First</source>
        <translation>Please connect the VCI Device First</translation>
    </message>
    <message>
        <source>Please eject the VCI Device First</source>
        <translation>Please eject the VCI Device First</translation>
    </message>
    <message>
        <source>Please enter SN</source>
        <translation>Please enter SN</translation>
    </message>
    <message>
        <source>Please enter the router password</source>
        <translation>Please enter the router password</translation>
    </message>
    <message>
        <source>Please select a valid row</source>
        <translation>Please select a valid row</translation>
    </message>
    <message>
        <source>Please wait</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>Porsche</source>
        <translation>Porsche</translation>
    </message>
    <message>
        <source>Ports between 5000 and 65535</source>
        <translation>Ports between 5000 and 65535</translation>
    </message>
    <message>
        <source>Preparing for installation</source>
        <translation>Preparing for installation</translation>
    </message>
    <message>
        <source>Publish date: </source>
        <translation>Publish date: </translation>
    </message>
    <message>
        <source>Ready to download the new program</source>
        <translation>Ready to download the new program</translation>
    </message>
    <message>
        <source>Rebooting,please wait...</source>
        <translation>Rebooting,please wait...</translation>
    </message>
    <message>
        <source>Reconnect VCI if indicator lights stop flashing to resume update.</source>
        <translation>Reconnect VCI if indicator lights stop flashing to resume update.</translation>
    </message>
    <message>
        <source>Recovery</source>
        <translation>Recovery</translation>
    </message>
    <message>
        <source>Registration Failed!</source>
        <translation>Registration Failed!</translation>
    </message>
    <message>
        <source>Remote Off</source>
        <translation>Remote Off</translation>
    </message>
    <message>
        <source>Remote On</source>
        <translation>Remote On</translation>
    </message>
    <message>
        <source>Remote assistance has been disabled</source>
        <translation>Remote assistance has been disabled</translation>
    </message>
    <message>
        <source>Remote client</source>
        <translation>Remote client</translation>
    </message>
    <message>
        <source>Remote is not supported</source>
        <translation>Remote is not supported</translation>
    </message>
    <message>
        <source>Remote server</source>
        <translation>Remote server</translation>
    </message>
    <message>
        <source>Remote verification code not obtained</source>
        <translation>Remote verification code not obtained</translation>
    </message>
    <message>
        <source>RequestFailedRetryTip</source>
        <translation>Request failed, try again later</translation>
    </message>
    <message>
        <source>Reset Password Succeeded</source>
        <translation>Reset Password Succeeded</translation>
    </message>
    <message>
        <source>Resetting, please wait...</source>
        <translation>Resetting, please wait...</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>SAIC</source>
        <translation>SAIC</translation>
    </message>
    <message>
        <source>SelectDriverZipFile</source>
        <translation>Select driver zip file</translation>
    </message>
    <message>
        <source>ServerError</source>
        <translation>Server error</translation>
    </message>
    <message>
        <source>Sorry, unable to retrieve the current version information. Please try again later.</source>
        <translation>Sorry, unable to retrieve the current version information. Please try again later.</translation>
    </message>
    <message>
        <source>Start upgrade process failed</source>
        <translation>Start upgrade process failed</translation>
    </message>
    <message>
        <source>Successful Registration</source>
        <translation>Successful Registration</translation>
    </message>
    <message>
        <source>Successfully modified</source>
        <translation>Successfully modified</translation>
    </message>
    <message>
        <source>System initializing. If device not recognized,
        connect to 12V power and retry.</source>
        <translation>System initializing. If device not recognized,
        connect to 12V power and retry.</translation>
    </message>
    <message>
        <source>Temporary verification code</source>
        <translation>Temporary verification code</translation>
    </message>
    <message>
        <source>The email address cannot be empty</source>
        <translation>The email address cannot be empty</translation>
    </message>
    <message>
        <source>The email address cannot be empty!</source>
        <translation>The email address cannot be empty!</translation>
    </message>
    <message>
        <source>The email cannot be empty!</source>
        <translation>The email cannot be empty!</translation>
    </message>
    <message>
        <source>The format of the serial number is incorrect!</source>
        <translation>The format of the serial number is incorrect!</translation>
    </message>
    <message>
        <source>The format of the verification code is incorrect!</source>
        <translation>The format of the verification code is incorrect!</translation>
    </message>
    <message>
        <source>The mailbox cannot be empty</source>
        <translation>The mailbox cannot be empty</translation>
    </message>
    <message>
        <source>The mobile phone number or verification code is empty</source>
        <translation>The mobile phone number or verification code is empty</translation>
    </message>
    <message>
        <source>The name or password is empty</source>
        <translation>The name or password is empty</translation>
    </message>
    <message>
        <source>The password contains less than 8 characters</source>
        <translation>The password contains less than 8 characters</translation>
    </message>
    <message>
        <source>The password must be at least 6 characters long!</source>
        <translation>The password must be at least 6 characters long!</translation>
    </message>
    <message>
        <source>The server is disconnected</source>
        <translation>The server is disconnected</translation>
    </message>
    <message>
        <source>The server response timed out</source>
        <translation>The server response timed out</translation>
    </message>
    <message>
        <source>The verification code cannot be empty</source>
        <translation>The verification code cannot be empty</translation>
    </message>
    <message>
        <source>This PC is B-end and cannot use this function</source>
        <translation>This PC is B-end and cannot use this function</translation>
    </message>
    <message>
        <source>This email is not registered!</source>
        <translation>This email is not registered!</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Unable to do C-end in LAN mode</source>
        <translation>Unable to do C-end in LAN mode</translation>
    </message>
    <message>
        <source>Unable to do C-end in WiFi mode</source>
        <translation>Unable to do C-end in WiFi mode</translation>
    </message>
    <message>
        <source>UnknownError</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Updating,please wait...</source>
        <translation>Updating,please wait...</translation>
    </message>
    <message>
        <source>Upgrade failed.Please attempt the upgrade process again.</source>
        <translation>Upgrade failed.Please attempt the upgrade process again.</translation>
    </message>
    <message>
        <source>Upgrade process start failed.Please attempt the upgrade process again.</source>
        <translation>Upgrade process start failed.Please attempt the upgrade process again.</translation>
    </message>
    <message>
        <source>VCI is not online</source>
        <translation>VCI is not online</translation>
    </message>
    <message>
        <source>VW</source>
        <translation>VW</translation>
    </message>
    <message>
        <source>Verification codes disabled</source>
        <translation>Verification codes disabled</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>connect server timeout</source>
        <translation>connect server timeout</translation>
    </message>
    <message>
        <source>connection established successfully</source>
        <translation>connection established successfully</translation>
    </message>
    <message>
        <source>enable netcard failure</source>
        <translation>enable netcard failure</translation>
    </message>
    <message>
        <source>disable netcard failure</source>
        <translation>disable netcard failure</translation>
    </message>
    <message>
        <source>modify Password Succeeded,Please log in again</source>
        <translation>modify Password Succeeded,Please log in again</translation>
    </message>
    <message>
        <source>none</source>
        <translation>none</translation>
    </message>
</context>
<context>
    <name>ServiceVendorClass</name>
    <message>
        <source>这是一段服务商简介的示例文字，实际显示时由服务商的资料替换。</source>
        <translation>Vqlo trenx abum sirdo palvek moru, tinsa quore velm dastro.</translation>
    </message>
    <message>
        <source>服务商名称</source>
        <translation>Xandor Pelt</translation>
    </message>
    <message>
        <source>服务商地址</source>
        <translation>Brumvik</translation>
    </message>
</context>
</TS>
