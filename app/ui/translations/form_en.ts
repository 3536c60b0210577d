<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>KorvainClass</name>
    <message>
        <source>VCI设备信息</source>
        <translation>VCI Device Info</translation>
    </message>
    <message>
        <source>测试设备</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>重启设备</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>升级固件</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>连接路由</source>
        <translation>Router</translation>
    </message>
    <message>
        <source>  名称</source>
        <translation>  Name</translation>
    </message>
    <message>
        <source>  序列号</source>
        <translation>  SN</translation>
    </message>
    <message>
        <source>  系统</source>
        <translation>  System</translation>
    </message>
    <message>
        <source>  通讯库</source>
        <translation>  COMM</translation>
    </message>
    <message>
        <source>  固件</source>
        <translation>  Firmware</translation>
    </message>
    <message>
        <source>  连接方式</source>
        <translation>  Connection</translation>
    </message>
    <message>
        <source>  保修期限</source>
        <translation>  Warranty period</translation>
    </message>
    <message>
        <source>  Vuth Code</source>
        <translation>  Vuth Code</translation>
    </message>
    <message>
        <source>Login to see</source>
        <translation>Login to see</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>远程诊断</source>
        <translation>Remote Diagnostic</translation>
    </message>
    <message>
        <source>允许控制本设备</source>
        <translation>Device control allowed</translation>
    </message>
    <message>
        <source>设备序列号</source>
        <translation>Device serial number</translation>
    </message>
    <message>
        <source>远程控制设备</source>
        <translation>Remote Device Control</translation>
    </message>
    <message>
        <source>请输入小伙伴设备序列号</source>
        <translation>Please enter the device serial number for the partner</translation>
    </message>
    <message>
        <source>服务商</source>
        <translation>Vendor</translation>
    </message>
    <message>
        <source>长期验证码</source>
        <translation>Persistent verification code</translation>
    </message>
    <message>
        <source>请输入伙伴电脑中显示的验证码</source>
        <translation>Enter partner's verification code</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>请确保您的电脑未连接任何VCI设备，才可以向伙伴发起远程控制</source>
        <translation>Disconnect any VCI devices before starting remote control with your partner</translation>
    </message>
    <message>
        <source>禁用远程</source>
        <translation>Remote Off</translation>
    </message>
    <message>
        <source>禁用DoIP</source>
        <translation>DoIP Off</translation>
    </message>
    <message>
        <source>标准DoIP</source>
        <translation>Standard DoIP</translation>
    </message>
    <message>
        <source>宝马DoIP</source>
        <translation>BMW DoIP</translation>
    </message>
    <message>
        <source>奔驰DoIP</source>
        <translation>MB DoIP</translation>
    </message>
    <message>
        <source>普通连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>P2P直连</source>
        <translation>P2P Connect</translation>
    </message>
    <message>
        <source>Shadowlane</source>
        <translation>Shadowlane</translation>
    </message>
    <message>
        <source>Lumbrano</source>
        <translation>Korvain</translation>
    </message>
    <message>
        <source>扫码二维码下载
Lumbrano手机app</source>
        <translation>Scan QR to download 
Korvain app</translation>
    </message>
    <message>
        <source>系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>检测到有新版本可升级！</source>
        <translation>New version upgrade is available!</translation>
    </message>
    <message>
        <source>通讯库</source>
        <translation>COMM.</translation>
    </message>
    <message>
        <source>固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>恭喜，当前版本已经是最新版本！</source>
        <translation>Congratulations, it is already the latest version!</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>当前版本：1.017</source>
        <translation>Current：1.017</translation>
    </message>
    <message>
        <source>更多设备</source>
        <translation>More Devices</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>搜索当前挂载在本地无线路由器中可搭建局域网建立无线连接的VCI设备</source>
        <translation>Search for the VCI currently connected to the local wireless router to establish a wireless connection</translation>
    </message>
    <message>
        <source>刷新列表</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>VCI无线直连配置</source>
        <translation>VCI Wireless Configuration</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source> 设备名称：</source>
        <translation> Name:</translation>
    </message>
    <message>
        <source> 设备密码：</source>
        <translation> Password:</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>WIFI网络</source>
        <translation>WIFI Network</translation>
    </message>
    <message>
        <source>VCI搜索到的无线网络信号</source>
        <translation>Wireless network signals detected by the VCI</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>请输入路由器密码</source>
        <translation>Please enter the router password</translation>
    </message>
    <message>
        <source>搜索服务商</source>
        <translation>Search vendor</translation>
    </message>
    <message>
        <source>远程控制类型</source>
        <translation>Remote Control Type</translation>
    </message>
    <message>
        <source>连接时间</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>SN</translation>
    </message>
    <message>
        <source>连接时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>受控端</source>
        <translation>Controlled</translation>
    </message>
    <message>
        <source>B端延时</source>
        <translation>B-end delay</translation>
    </message>
    <message>
        <source>B端发送</source>
        <translation>B tranmission</translation>
    </message>
    <message>
        <source>C端延时</source>
        <translation>C-end delay</translation>
    </message>
    <message>
        <source>C端发送</source>
        <translation>C tranmission</translation>
    </message>
    <message>
        <source>建议使用有线网络来获得最佳产品使用体验</source>
        <translation>Suggest using wired networks for the best product experience</translation>
    </message>
    <message>
        <source>结束远程</source>
        <translation>End Remote</translation>
    </message>
    <message>
        <source>远程角色</source>
        <translation>Remote role</translation>
    </message>
    <message>
        <source>远程设备信息</source>
        <translation>Remote Device Info</translation>
    </message>
    <message>
        <source>请确认是否需要退出远程</source>
        <translation>Are you sure to exit remote mode</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>检测更新</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>名称：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>版本：</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>大小：</source>
        <translation>Size:</translation>
    </message>
    <message>
        <source>版本描述：</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>修改昵称</source>
        <translation>Nickname</translation>
    </message>
    <message>
        <source>您的昵称将在用户个人中心和诊断报告中展示</source>
        <translation>Nickname will be displayed in profile and diagnostic report.</translation>
    </message>
    <message>
        <source>您的昵称</source>
        <translation>Your nickname</translation>
    </message>
    <message>
        <source>Get verification code</source>
        <translation>Get verification code</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>账号登陆</source>
        <translation>User Login</translation>
    </message>
    <message>
        <source>服务端设置</source>
        <translation>Service settings</translation>
    </message>
    <message>
        <source>在服务端完成以下设置后，启动端口监听，并向客户发送您的公网IP地址或域名以及端口信
息，然后等待客户接入，以建立远程连接。</source>
        <translation>Start port listening and send your public IP or domain and port info to the client after 
setting up. Then, wait for the client to connect for remote access.</translation>
    </message>
    <message>
        <source>端口设置</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>请填写端口(5000以上)</source>
        <translation>Please fill in the port</translation>
    </message>
    <message>
        <source>DoIP设置</source>
        <translation>DoIP</translation>
    </message>
    <message>
        <source>启动监听</source>
        <translation>Start Listening</translation>
    </message>
    <message>
        <source>发起远程</source>
        <translation>Start Remote</translation>
    </message>
    <message>
        <source>客户端设置</source>
        <translation>Client Settings</translation>
    </message>
    <message>
        <source>请填写服务端IP或者域名网址</source>
        <translation>Enter the service's IP or domain</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>客户端需连接设备，并填写服务端的公网IP地址或域名，以及端口信息，以启动远程协助并与
服务端建立连接。之后由服务端进行操作。</source>
        <translation>Connect the device and enter the service's public IP/domain and port to start remote 
assistance, the service will then take over.</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>请填写服务端端口(5000以上)</source>
        <translation>Enter the service's port</translation>
    </message>
    <message>
        <source>端口监听已启用，请等待客户接入。</source>
        <translation>Port listening enabled, please 
wait for client to connect.</translation>
    </message>
    <message>
        <source>关闭监听</source>
        <translation>Stop Listening</translation>
    </message>
    <message>
        <source>OBD电压：</source>
        <translation>Voltage:</translation>
    </message>
    <message>
        <source>VCI状态：</source>
        <translation>VCI:</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>网络状态：</source>
        <translation>Network:</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>解除</source>
        <translation>Release</translation>
    </message>
    <message>
        <source>设备管理</source>
        <translation>Device</translation>
    </message>
</context>
</TS>
