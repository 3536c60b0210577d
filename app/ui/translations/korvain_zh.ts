<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>DriverView</name>
    <message>
        <source>Active</source>
        <translation>开通</translation>
    </message>
    <message>
        <source>Available</source>
        <translation>可用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>ConfirmToDisableDriver</source>
        <translation>确认要禁用 %1 驱动吗？</translation>
    </message>
    <message>
        <source>ConfirmToUninstallDriver</source>
        <translation>确认要卸载 %1 驱动吗？</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>天</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>禁用</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>已禁用</translation>
    </message>
    <message>
        <source>DownloadFailed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>DriverDisableFailTip</source>
        <translation>驱动禁用失败</translation>
    </message>
    <message>
        <source>DriverEnableFailTip</source>
        <translation>驱动启用失败, 请先安装原厂驱动</translation>
    </message>
    <message>
        <source>DriverFolderUnsafe</source>
        <translation>驱动文件夹可被其他用户修改，未安装</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>启用</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>InstallLocalDriver</source>
        <translation>安装本地驱动</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>已安装</translation>
    </message>
    <message>
        <source>LocalDriver</source>
        <translation>本地驱动</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>月</translation>
    </message>
    <message>
        <source>Renew</source>
        <translation>续费</translation>
    </message>
    <message>
        <source>SaveDataToFileError</source>
        <translation>文件保存出错</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <translation>不可用</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>卸载</translation>
    </message>
    <message>
        <source>UninstallFailed</source>
        <translation>卸载失败</translation>
    </message>
    <message>
        <source>UnsupportedFile</source>
        <translation>文件不支持</translation>
    </message>
    <message>
        <source>UnzipFileError</source>
        <translation>文件解压失败</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>VehicleDrivers</source>
        <translation>车型驱动</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Week</source>
        <translation>周</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>年</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>AutoStart</source>
        <translation>开机自启动</translation>
    </message>
    <message>
        <source>AutoStartTip</source>
        <translation>当电脑开机时软件将会自动启动</translation>
    </message>
    <message>
        <source>CheckUpdate</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>CheckUpdateTip</source>
        <translation>自动检测更新升级管理工具程序版本</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>ContactUs</source>
        <translation>联系我们</translation>
    </message>
    <message>
        <source>ContactUsTip</source>
        <translation>关注官方社交媒体账号获取更多资讯，联系技术支持获取更多帮助</translation>
    </message>
    <message>
        <source>EnetSimulate</source>
        <translation>ENET 线模拟</translation>
    </message>
    <message>
        <source>EnetSimulateTip</source>
        <translation>个别车辆诊断需要时可开启该功能</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>LanguageChangedHint</source>
        <translation>修改语言需要重启应用，点击下方确认按钮立即重启</translation>
    </message>
    <message>
        <source>LanguageNotKept</source>
        <translation>语言设置保存失败</translation>
    </message>
    <message>
        <source>LogInRegister</source>
        <translation>登录 / 注册</translation>
    </message>
    <message>
        <source>LogInRegisterTip</source>
        <translation>登陆您的账号，获得更佳使用体验</translation>
    </message>
    <message>
        <source>LoggedIn</source>
        <translation>已登录</translation>
    </message>
    <message>
        <source>NewVersion</source>
        <translation>新版本</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>其它</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>SoftwareSettings</source>
        <translation>软件设置</translation>
    </message>
    <message>
        <source>SwitchLanguage</source>
        <translation>切换语言</translation>
    </message>
    <message>
        <source>SwitchLanguageTip</source>
        <translation>切换应用程序展示的语言</translation>
    </message>
    <message>
        <source>SystemLog</source>
        <translation>系统日志</translation>
    </message>
    <message>
        <source>SystemLogTip</source>
        <translation>帮助开发人员分析并快速解决程序问题</translation>
    </message>
    <message>
        <source>UseMireldaCircumscribedWifi</source>
        <translation>启用外接的Mirelda USB Wi-Fi</translation>
    </message>
    <message>
        <source>UseMireldaCircumscribedWifiTip</source>
        <translation>启用Mirelda USB Wi-Fi需要相应的硬件（仅支持USB连接）</translation>
    </message>
</context>
<context>
    <name>DriveClass</name>
    <message>
        <source>1、优化使用体验

2、修复一些bug</source>
        <translation>1、优化使用体验
2、修复一些bug</translation>
    </message>
    <message>
        <source>卸载</source>
        <translation>卸载</translation>
    </message>
    <message>
        <source>宝马</source>
        <translation>宝马</translation>
    </message>
    <message>
        <source>已安装</source>
        <translation>已安装</translation>
    </message>
    <message>
        <source>描述</source>
        <translation>描述</translation>
    </message>
    <message>
        <source>禁用</source>
        <translation>禁用</translation>
    </message>
    <message>
        <source>稳定版</source>
        <translation>稳定版</translation>
    </message>
</context>
<context>
    <name>ContactUsDialog</name>
    <message>
        <source>ContactUs</source>
        <translation>联系我们</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>电话</translation>
    </message>
    <message>
        <source>TickTok</source>
        <translation>抖音</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>官网</translation>
    </message>
    <message>
        <source>WechatPublic</source>
        <translation>微信公众号</translation>
    </message>
</context>
<context>
    <name>ShadowlaneConfigClass</name>
    <message>
        <source>CAN Baudrate</source>
        <translation>CAN波特率</translation>
    </message>
    <message>
        <source>CANFD Baudrate</source>
        <translation>CANFD波特率</translation>
    </message>
    <message>
        <source>Config Select</source>
        <translation>配置选择</translation>
    </message>
    <message>
        <source>Ignition voltage pin</source>
        <translation>点火电压PIN脚</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>引脚</translation>
    </message>
</context>
<context>
    <name>CWifiPasswordInput</name>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>请输入路由器密码</source>
        <translation>请输入路由器密码</translation>
    </message>
</context>
<context>
    <name>MessageYesNoClass</name>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>请确认是否禁用该车型驱动</source>
        <translation>请确认是否禁用该车型驱动</translation>
    </message>
</context>
<context>
    <name>Form</name>
    <message>
        <source>正在执行...</source>
        <translation>正在执行...</translation>
    </message>
</context>
<context>
    <name>RouterItemClass</name>
    <message>
        <source>连接</source>
        <translation>连接</translation>
    </message>
</context>
<context>
    <name>VCIItemClass</name>
    <message>
        <source>断开</source>
        <translation>断开</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>BENZ</source>
        <translation>奔驰</translation>
    </message>
    <message>
        <source>BMW</source>
        <translation>宝马</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>CannotConnectServerRetryTip</source>
        <translation>无法连接服务器，请检测网络连接</translation>
    </message>
    <message>
        <source>Check failed.Please attempt the upgrade process again.</source>
        <translation>校验失败，请再次尝试升级过程。</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Congrats,it is already the latest version!</source>
        <translation>恭喜你，它已经是最新版本了！</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Connect 12V power supply</source>
        <translation>连接12V电源</translation>
    </message>
    <message>
        <source>Connection failed!</source>
        <translation>连接失败!</translation>
    </message>
    <message>
        <source>Connection failed, please try again</source>
        <translation>连接失败，请重试</translation>
    </message>
    <message>
        <source>Copy to clipboard successfully</source>
        <translation>成功复制到剪贴板</translation>
    </message>
    <message>
        <source>Copy upgrade file failed</source>
        <translation>复制升级程序失败</translation>
    </message>
    <message>
        <source>Current version: </source>
        <translation>当前版本: </translation>
    </message>
    <message>
        <source>Display</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Download failed.Please attempt the upgrade process again.</source>
        <translation>下载失败，请再次尝试升级过程。</translation>
    </message>
    <message>
        <source>Download successful</source>
        <translation>下载成功</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>已下载</translation>
    </message>
    <message>
        <source>Downloading a new version of the program</source>
        <translation>新版本程序下载中</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>正在下载...</translation>
    </message>
    <message>
        <source>Email Error!</source>
        <translation>邮箱错误!</translation>
    </message>
    <message>
        <source>Email address error!</source>
        <translation>邮箱地址错误!</translation>
    </message>
    <message>
        <source>Email does not exist!</source>
        <translation>该邮箱不存在!</translation>
    </message>
    <message>
        <source>Email has been registered!</source>
        <translation>该邮箱已经被注册!</translation>
    </message>
    <message>
        <source>Enter dynamic password</source>
        <translation>输入动态密码</translation>
    </message>
    <message>
        <source>Enter nickname</source>
        <translation>请输入您的昵称</translation>
    </message>
    <message>
        <source>Enter phone number</source>
        <translation>输入手机号</translation>
    </message>
    <message>
        <source>Execute successfully</source>
        <translation>执行成功</translation>
    </message>
    <message>
        <source>Executing, please wait...</source>
        <translation>正在执行，请等待...</translation>
    </message>
    <message>
        <source>Execution failed</source>
        <translation>执行失败</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Extract zip file failed</source>
        <translation>解压安装包失败</translation>
    </message>
    <message>
        <source>Failed to connect to the server</source>
        <translation>连接服务器失败</translation>
    </message>
    <message>
        <source>Failed to get code!</source>
        <translation>获取验证码失败!</translation>
    </message>
    <message>
        <source>Failed to get code!re-enter this interface</source>
        <translation>获取验证码失败!请重新进入该界面</translation>
    </message>
    <message>
        <source>Failed to load Shadowlane.dll</source>
        <translation>加载 Shadowlane.dll 失败</translation>
    </message>
    <message>
        <source>Failed to load passthru</source>
        <translation>加载 passthru 库失败</translation>
    </message>
    <message>
        <source>File download failure</source>
        <translation>文件下载失败</translation>
    </message>
    <message>
        <source>File verification failure</source>
        <translation>文件校验失败</translation>
    </message>
    <message>
        <source>Ford</source>
        <translation>福特</translation>
    </message>
    <message>
        <source>GM</source>
        <translation>通用</translation>
    </message>
    <message>
        <source>Get verification code</source>
        <translation>获取验证码</translation>
    </message>
    <message>
        <source>Guangzhou</source>
        <translation>广州</translation>
    </message>
    <message>
        <source>Honda</source>
        <translation>本田</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>空闲</translation>
    </message>
    <message>
        <source>Invalid verification code or verification code expired!</source>
        <translation>无效的验证码或验证码已过期!</translation>
    </message>
    <message>
        <source>JLR</source>
        <translation>路虎</translation>
    </message>
    <message>
        <source>LAN verification codes disabled</source>
        <translation>局域网验证码已被禁用</translation>
    </message>
    <message>
        <source>Latest</source>
        <translation>已是最新</translation>
    </message>
    <message>
        <source>Latest version: </source>
        <translation>最新版本: </translation>
    </message>
    <message>
        <source>LoadingData...</source>
        <translation>正在加载...</translation>
    </message>
    <message>
        <source>Login Success</source>
        <translation>登入成功</translation>
    </message>
    <message>
        <source>Login failed, please make sure the verification code is correct</source>
        <translation>登入失败，请确认验证码正确</translation>
    </message>
    <message>
        <source>Login failure, email or password is incorrect!</source>
        <translation>登入失败，用户名或密码错误!</translation>
    </message>
    <message>
        <source>Mazda</source>
        <translation>马自达</translation>
    </message>
    <message>
        <source>Mobile number format error!</source>
        <translation>手机号错误!</translation>
    </message>
    <message>
        <source>Name is empty, please re-enter</source>
        <translation>名称为空，请重新输入</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>名称：</translation>
    </message>
    <message>
        <source>Network Connection Down!</source>
        <translation>网络未连接！</translation>
    </message>
    <message>
        <source>New version detected. Whether to upgrade?</source>
        <translation>检测到新版本,是否升级?</translation>
    </message>
    <message>
        <source>New version update is available!</source>
        <translation>新版本更新可用！</translation>
    </message>
    <message>
        <source>No driver is detected:%1.Plz download.</source>
        <translation>检测到未安装驱动:%1,前往下载.</translation>
    </message>
    <message>
        <source>No driver is detected:J2534.Plz download.</source>
        <translation>检测到未安装驱动:J2534,前往下载.</translation>
    </message>
    <message>
        <source>No internet connection, please 
check your network connection.</source>
        <translation>当前电脑无网络
请检查网络连接.</translation>
    </message>
    <message>
        <source>No system available</source>
        <translation>无可用系统</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Occupied</source>
        <translation>占用</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Password error</source>
        <translation>验证码错误</translation>
    </message>
    <message>
        <source>Password is empty, please enter the password!</source>
        <translation>密码为空，请输入密码!</translation>
    </message>
    <message>
        <source>Persistent verification code</source>
        <translation>长期验证码</translation>
    </message>
    <message>
        <source>Please connect OBD power</source>
        <translation>请连接OBD电压</translation>
    </message>
    <message>
        <source>Please connect the VCI Device First</source>
        <translation>请先连接VCI设备</translation>
    </message>
    <message>
        <source>Please eject the VCI Device First</source>
        <translation>请先弹出VCI设备</translation>
    </message>
    <message>
        <source>Please enter SN</source>
        <translation>请输入序列号</translation>
    </message>
    <message>
        <source>Please enter the router password</source>
        <translation>请输入路由器密码</translation>
    </message>
    <message>
        <source>Please select a valid row</source>
        <translation>请选中有效的行</translation>
    </message>
    <message>
        <source>Please wait</source>
        <translation>请等待</translation>
    </message>
    <message>
        <source>Porsche</source>
        <translation>保时捷</translation>
    </message>
    <message>
        <source>Ports between 5000 and 65535</source>
        <translation>端口在5000-65535之间</translation>
    </message>
    <message>
        <source>Preparing for installation</source>
        <translation>准备安装中</translation>
    </message>
    <message>
        <source>Publish date: </source>
        <translation>发布日期: </translation>
    </message>
    <message>
        <source>Ready to download the new program</source>
        <translation>准备下载新程序</translation>
    </message>
    <message>
        <source>Rebooting,please wait...</source>
        <translation>正在重启中，请等待...</translation>
    </message>
    <message>
        <source>Reconnect VCI if indicator lights stop flashing to resume update.</source>
        <translation>若VCI指示灯停止闪烁，请重新连接以继续升级。</translation>
    </message>
    <message>
        <source>Recovery</source>
        <translation>恢复模式</translation>
    </message>
    <message>
        <source>Registration Failed!</source>
        <translation>注册失败!</translation>
    </message>
    <message>
        <source>Remote Off</source>
        <translation>禁用远程</translation>
    </message>
    <message>
        <source>Remote On</source>
        <translation>开启远程</translation>
    </message>
    <message>
        <source>Remote assistance has been disabled</source>
        <translation>远程协助已被禁用</translation>
    </message>
    <message>
        <source>Remote client</source>
        <translation>受控端</translation>
    </message>
    <message>
        <source>Remote is not supported</source>
        <translation>不支持远程</translation>
    </message>
    <message>
        <source>Remote server</source>
        <translation>控制端</translation>
    </message>
    <message>
        <source>Remote verification code not obtained</source>
        <translation>未获取远程验证码</translation>
    </message>
    <message>
        <source>RequestFailedRetryTip</source>
        <translation>请求失败，请稍后重试</translation>
    </message>
    <message>
        <source>Reset Password Succeeded</source>
        <translation>重置密码成功</translation>
    </message>
    <message>
        <source>Resetting, please wait...</source>
        <translation>正在重置，请等待...</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>S</source>
        <translation>秒</translation>
    </message>
    <message>
        <source>SAIC</source>
        <translation>SAIC</translation>
    </message>
    <message>
        <source>SelectDriverZipFile</source>
        <translation>选择驱动压缩文件</translation>
    </message>
    <message>
        <source>ServerError</source>
        <translation>服务器错误</translation>
    </message>
    <message>
        <source>Sorry, unable to retrieve the current version information. Please try again later.</source>
        <translation>很抱歉，无法检索当前版本信息。请稍后再试。</translation>
    </message>
    <message>
        <source>Start upgrade process failed</source>
        <translation>启动升级进程失败</translation>
    </message>
    <message>
        <source>Successful Registration</source>
        <translation>注册成功</translation>
    </message>
    <message>
        <source>Successfully modified</source>
        <translation>修改成功</translation>
    </message>
    <message>
        <source>System initializing. If device not recognized,
        connect to 12V power and retry.</source>
        <translation>系统初始化中,如识别不到设备,
      请连接12V电源重试.</translation>
    </message>
    <message>
        <source>Temporary verification code</source>
        <translation>临时验证码</translation>
    </message>
    <message>
        <source>The email address cannot be empty</source>
        <translation>邮箱地址不能为空</translation>
    </message>
    <message>
        <source>The email address cannot be empty!</source>
        <translation>邮箱地址不能为空!</translation>
    </message>
    <message>
        <source>The email cannot be empty!</source>
        <translation>用户名不能为空!</translation>
    </message>
    <message>
        <source>The format of the serial number is incorrect!</source>
        <translation>序列号格式不正确!</translation>
    </message>
    <message>
        <source>The format of the verification code is incorrect!</source>
        <translation>验证码格式不正确!</translation>
    </message>
    <message>
        <source>The mailbox cannot be empty</source>
        <translation>邮箱不能为空</translation>
    </message>
    <message>
        <source>The mobile phone number or verification code is empty</source>
        <translation>手机号或验证码为空</translation>
    </message>
    <message>
        <source>The name or password is empty</source>
        <translation>名称或密码为空</translation>
    </message>
    <message>
        <source>The password contains less than 8 characters</source>
        <translation>密码长度小于8位</translation>
    </message>
    <message>
        <source>The password must be at least 6 characters long!</source>
        <translation>密码长度不能小于6个字符!</translation>
    </message>
    <message>
        <source>The server is disconnected</source>
        <translation>服务器断开连接</translation>
    </message>
    <message>
        <source>The server response timed out</source>
        <translation>服务器响应超时</translation>
    </message>
    <message>
        <source>The verification code cannot be empty</source>
        <translation>验证码不能为空</translation>
    </message>
    <message>
        <source>This PC is B-end and cannot use this function</source>
        <translation>此电脑为B端，不能使用该功能</translation>
    </message>
    <message>
        <source>This email is not registered!</source>
        <translation>该邮箱未注册!</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>总共大小</translation>
    </message>
    <message>
        <source>Unable to do C-end in LAN mode</source>
        <translation>局域网模式下不能做C端</translation>
    </message>
    <message>
        <source>Unable to do C-end in WiFi mode</source>
        <translation>WiFi模式下不能做C端</translation>
    </message>
    <message>
        <source>UnknownError</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Updating,please wait...</source>
        <translation>正在升级，请等待...</translation>
    </message>
    <message>
        <source>Upgrade failed.Please attempt the upgrade process again.</source>
        <translation>升级失败。请再次尝试升级过程。</translation>
    </message>
    <message>
        <source>Upgrade process start failed.Please attempt the upgrade process again.</source>
        <translation>启动升级进程失败，请再次尝试升级过程。</translation>
    </message>
    <message>
        <source>VCI is not online</source>
        <translation>VCI不在线</translation>
    </message>
    <message>
        <source>VW</source>
        <translation>大众</translation>
    </message>
    <message>
        <source>Verification codes disabled</source>
        <translation>验证码已被禁用</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>connect server timeout</source>
        <translation>连接服务器超时</translation>
    </message>
    <message>
        <source>connection established successfully</source>
        <translation>连接建立成功</translation>
    </message>
    <message>
        <source>enable netcard failure</source>
        <translation>启用网卡失败</translation>
    </message>
    <message>
        <source>disable netcard failure</source>
        <translation>禁用网卡失败</translation>
    </message>
    <message>
        <source>modify Password Succeeded,Please log in again</source>
        <translation>修改密码成功，请重新登陆</translation>
    </message>
    <message>
        <source>none</source>
        <translation>未连接</translation>
    </message>
</context>
</TS>
