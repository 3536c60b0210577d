<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>A newer version of the package is installed: only root may install an older one</source>
        <translation>已安装该驱动包的更新版本：只有 root 可以安装旧版本</translation>
    </message>
    <message>
        <source>Version %1 of the package was installed before: only root may install a version below it</source>
        <translation>该驱动包曾安装过 %1 版本：只有 root 可以安装低于它的版本</translation>
    </message>
    <message>
        <source>Only root may install a version of the package below one installed before</source>
        <translation>该驱动包曾安装过更高的版本：只有 root 可以安装更低的版本</translation>
    </message>
    <message>
        <source>The package is not the one its signature names</source>
        <translation>驱动包与其签名所指的驱动包不符</translation>
    </message>
    <message>
        <source>The package&apos;s signature is another package&apos;s</source>
        <translation>驱动包签名属于另一个驱动包</translation>
    </message>
    <message>
        <source>The package&apos;s signature names another version</source>
        <translation>驱动包签名注明的是另一个版本</translation>
    </message>
    <message>
        <source>The package&apos;s signature names no package and version</source>
        <translation>驱动包签名未注明驱动包及其版本</translation>
    </message>
    <message>
        <source>A driver package is installed through the service only with its signature beside it: %1</source>
        <translation>通过服务安装驱动包需要其旁边的签名文件：%1</translation>
    </message>
    <message>
        <source>Not all of the package&apos;s folder could be removed</source>
        <translation>驱动文件夹未能完全删除</translation>
    </message>
    <message>
        <source>Only root and the members of the group &quot;%1&quot; may change driver packages</source>
        <translation>只有 root 和用户组“%1”的成员可以更改车型驱动</translation>
    </message>
    <message>
        <source>The download did not finish</source>
        <translation>下载未完成</translation>
    </message>
    <message>
        <source>The downloaded package was moved or replaced before it was checked</source>
        <translation>下载的驱动包在校验前被移动或替换</translation>
    </message>
    <message>
        <source>The package cannot be unpacked</source>
        <translation>驱动包无法解压</translation>
    </message>
    <message>
        <source>The package is larger than the server&apos;s record says</source>
        <translation>驱动包大于服务器记录的大小</translation>
    </message>
    <message>
        <source>The package is larger than the program&apos;s download limit</source>
        <translation>驱动包超出程序的下载大小上限</translation>
    </message>
    <message>
        <source>The package&apos;s signature record is larger than the program&apos;s download limit</source>
        <translation>驱动包签名记录超出程序的下载大小上限</translation>
    </message>
    <message>
        <source>The package is larger than the service takes</source>
        <translation>驱动包超出服务允许的大小</translation>
    </message>
    <message>
        <source>The package is not installed</source>
        <translation>驱动未安装</translation>
    </message>
    <message>
        <source>The package is still switched on</source>
        <translation>驱动仍处于启用状态</translation>
    </message>
    <message>
        <source>The package or its record could not be stored</source>
        <translation>无法保存驱动包或其记录</translation>
    </message>
    <message>
        <source>The package or its signature cannot be read</source>
        <translation>无法读取驱动包或其签名</translation>
    </message>
    <message>
        <source>The package&apos;s SHA-256 hash differs from the server&apos;s record</source>
        <translation>驱动包的 SHA-256 校验值与服务器记录不符</translation>
    </message>
    <message>
        <source>The package&apos;s signature does not verify</source>
        <translation>驱动包签名校验失败</translation>
    </message>
    <message>
        <source>The package&apos;s size differs from the server&apos;s record</source>
        <translation>驱动包大小与服务器记录不符</translation>
    </message>
    <message>
        <source>The records of the installed driver packages cannot be read</source>
        <translation>无法读取已安装驱动包的记录</translation>
    </message>
    <message>
        <source>The server answered the request for the package&apos;s signature with status %1</source>
        <translation>服务器对驱动包签名的请求返回状态 %1</translation>
    </message>
    <message>
        <source>The server answered with status %1</source>
        <translation>服务器返回状态 %1</translation>
    </message>
    <message>
        <source>The server redirected the download to an address that is not https</source>
        <translation>服务器将下载重定向到了非 https 地址</translation>
    </message>
    <message>
        <source>The server&apos;s record gives no https address for the package</source>
        <translation>服务器记录中没有该驱动包的 https 地址</translation>
    </message>
    <message>
        <source>The server&apos;s record gives no size for the package</source>
        <translation>服务器记录中没有该驱动包的大小</translation>
    </message>
    <message>
        <source>The service cannot store the package in its data folder</source>
        <translation>服务无法将驱动包存入数据文件夹</translation>
    </message>
    <message>
        <source>The service did not answer</source>
        <translation>服务没有应答</translation>
    </message>
    <message>
        <source>The service did not take the request</source>
        <translation>服务未接受该请求</translation>
    </message>
    <message>
        <source>The service has no usable key to verify driver packages</source>
        <translation>服务没有可用于校验驱动包的密钥</translation>
    </message>
    <message>
        <source>The service is busy with this package, try again later</source>
        <translation>服务正在处理该驱动，请稍后重试</translation>
    </message>
    <message>
        <source>The service is not running: driver packages are changed through it</source>
        <translation>服务未运行：车型驱动需通过服务更改</translation>
    </message>
    <message>
        <source>There is no usable key to verify driver packages</source>
        <translation>没有可用于校验驱动包的密钥</translation>
    </message>
</context>
</TS>
